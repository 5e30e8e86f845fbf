#include "match/window_count.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kestrel {
namespace {

uint64_t Naive(std::string_view file, std::string_view s) {
  uint64_t n = 0;
  for (size_t at = file.find(s); at != std::string_view::npos; at = file.find(s, at + 1)) ++n;
  return n;
}

// Every length, at the file's start and end, overlapping occurrences, on
// random, periodic and flat files; strings taken from the file and from
// elsewhere.
TEST(WindowCount, CountsAsASearchWould) {
  std::mt19937 random(7);
  std::string random_bytes(3000, '\0');
  for (char& c : random_bytes) c = static_cast<char>(random() % 4 == 0 ? random() : 'a');
  std::string periodic;
  while (periodic.size() < 3000) periodic += "abcab";
  const std::string files[] = {random_bytes, periodic, std::string(3000, '\xFF'),
                               std::string("xyz"), std::string()};
  for (const std::string& file : files) {
    SCOPED_TRACE(file.size());
    std::vector<std::string> strings;
    for (size_t length = 1; length <= WindowCount::kMaxLength; ++length) {
      if (file.size() >= length) {
        strings.push_back(file.substr(0, length));
        strings.push_back(file.substr(file.size() - length));
        strings.push_back(file.substr(random() % (file.size() - length + 1), length));
      }
      strings.push_back(std::string(length, '\xFF'));
      strings.push_back(std::string(length - 1, 'a') + "\x01");
    }
    WindowCount count;
    std::vector<size_t> index;
    for (const std::string& s : strings) index.push_back(count.Add(s));
    count.CountIn(file);
    for (size_t i = 0; i < strings.size(); ++i)
      EXPECT_EQ(count.Of(index[i]), Naive(file, strings[i])) << i;
  }
}

TEST(WindowCount, EqualStringsShareAnIndexAndCountsStartAfresh) {
  const std::string a = "0123456789", b = "xx0123456789";
  WindowCount count;
  const size_t first = count.Add(std::string_view(a).substr(0, 5));
  EXPECT_EQ(count.Add(std::string_view(b).substr(2, 5)), first);
  EXPECT_NE(count.Add(std::string_view(a).substr(0, 4)), first);
  EXPECT_EQ(count.size(), 2u);
  count.CountIn("01234 01234");
  EXPECT_EQ(count.Of(first), 2u);
  count.CountIn("01234");
  EXPECT_EQ(count.Of(first), 1u);
}

// Fill, where every place is a likely occurrence of every string: a run
// of one byte value costs a look per word, and any other fill a bounded
// number of probes per byte, by the lengths there are, not the strings.
TEST(WindowCount, WorkOnFillIsBoundedPerByte) {
  std::string period3;
  while (period3.size() < (1 << 16)) period3 += "\x01\x02\x03";
  const struct {
    std::string file;
    uint64_t per_byte;
  } cases[] = {{std::string(1 << 16, '\0'), 1}, {period3, 1 + 32 * 40}};
  for (const auto& c : cases) {
    std::vector<std::string> strings;
    for (size_t i = 0; i < 5000; ++i) {
      const size_t length = 1 + i % WindowCount::kMaxLength;
      std::string s = c.file.substr(i % 3, length);
      if (i >= 100) s.back() = static_cast<char>(0x80 + i % 100);  // never occurs
      strings.push_back(s);
    }
    WindowCount count;
    for (const std::string& s : strings) count.Add(s);
    const uint64_t adding = count.work();
    count.CountIn(c.file);
    for (size_t i : {size_t{0}, size_t{31}, size_t{64}, size_t{200}})
      EXPECT_EQ(count.Of(count.Add(strings[i])), Naive(c.file, strings[i])) << i;
    EXPECT_LE(count.work() - adding, c.file.size() * c.per_byte + 40 * strings.size())
        << count.work();
  }
}

// Strings that share their first bytes, as windows in fill do, or that a
// hostile file chose, still spread over the tables: adding, indexing and
// looking them up costs a few probes each.
TEST(WindowCount, StringsAlikeDoNotCrowdTheTables) {
  std::vector<std::string> strings;
  for (uint32_t i = 0; i < 100000; ++i) {
    std::string s(4 + i % 3, '\xFF');
    s[2] = static_cast<char>(i & 0xFF);
    s[3] = static_cast<char>(i >> 8);
    strings.push_back(s);
  }
  WindowCount count;
  for (const std::string& s : strings) count.Add(s);
  const std::string file(4096, '\xFF');
  count.CountIn(file);
  EXPECT_EQ(count.Of(count.Add(strings[0xFFFF])), file.size() - 3);
  EXPECT_LE(count.work(), 40 * (strings.size() + file.size())) << count.work();
}

// The strings counted in `file` fed in pieces of `piece` bytes, against a
// plain search of the whole: the counts and the first two places.
void ExpectAsAPlainSearch(const std::string& file, const std::vector<std::string>& strings,
                          size_t piece) {
  WindowCount count;
  std::vector<size_t> index;
  for (const std::string& s : strings) index.push_back(count.Add(s));
  count.Start();
  for (size_t at = 0; at < file.size(); at += piece) {
    count.Feed(reinterpret_cast<const uint8_t*>(file.data() + at),
               std::min(piece, file.size() - at));
  }
  count.Finish();
  for (size_t i = 0; i < strings.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "string " << i << ", pieces of " << piece);
    std::vector<size_t> places;
    for (size_t at = file.find(strings[i]); at != std::string::npos;
         at = file.find(strings[i], at + 1))
      places.push_back(at);
    const WindowCount::Found& got = count.Where(index[i]);
    ASSERT_EQ(got.count, places.size());
    if (!places.empty()) {
      ASSERT_EQ(got.first, places[0]);
    }
    if (places.size() > 1) {
      ASSERT_EQ(got.second, places[1]);
    }
  }
}

// A file fed in pieces of any size, against a plain search of the whole:
// the counts and the first two places.
TEST(WindowCount, AgreesWithAPlainSearchWhateverThePieces) {
  std::string file(5000, '\0');
  uint32_t x = 12345;
  for (char& c : file) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>((x >> 16) % 4);  // few byte values: many matches
  }
  // Runs of one value, counted at once, across the pieces' ends too.
  for (const auto& [at, length] : {std::pair<size_t, size_t>{40, 200}, {700, 63}, {900, 64},
                                   {1500, 65}, {3000, 1000}, {4936, 64}})
    file.replace(at, length, length, '\7');
  const std::vector<std::string> strings = {
      std::string(2, '\7'), std::string(3, '\7'), std::string(1, '\7'), std::string(5, '\7'),
      std::string(1, '\1'), file.substr(100, 2), file.substr(1023, 5), file.substr(4990, 10),
      file.substr(0, 32), std::string(32, '\7'), file.substr(2047, 3), file.substr(4968, 32)};
  for (size_t piece : {1u, 2u, 3u, 31u, 32u, 33u, 1000u, 5000u})
    ExpectAsAPlainSearch(file, strings, piece);
}

// Files of short and long runs of a few byte values, and of two taking
// turns, between other bytes, and strings that begin in them (a run alone,
// a few of it and then what ends the run, or what ends one run and begins
// the next): the counts and first two places as a plain search finds them,
// the file fed whole and in pieces that end inside runs.
TEST(WindowCount, RunsOfAnyLengthAsAPlainSearchFindsThem) {
  std::mt19937_64 random(11);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::string file;
    const size_t size = 200 + random() % 3000;
    while (file.size() < size) {
      const std::string unit[] = {std::string(1, '\0'), "\xFF", "\x07", std::string("\0\xFF", 2),
                                  std::string("\x07\0", 2), "\xFF\x07"};
      const std::string& u = unit[random() % 6];
      for (size_t n = random() % 4 == 0 ? 1 + random() % 100 : 1 + random() % 12; n > 0; --n)
        file += u;
      for (size_t n = random() % 6; n > 0; --n) file.push_back(static_cast<char>(random() % 3));
    }
    std::vector<std::string> strings;
    for (int i = 0; i < 120; ++i) {
      const size_t length = 1 + random() % WindowCount::kMaxLength;
      const size_t at = random() % file.size();
      strings.push_back(file.substr(at, length));
    }
    for (size_t length = 1; length <= WindowCount::kMaxLength; ++length) {
      strings.push_back(std::string(length, '\0'));
      strings.push_back(std::string(length - 1, '\xFF') + "\x01");
      std::string turns;
      for (size_t i = 0; i < length; ++i) turns.push_back(i % 2 ? '\xFF' : '\0');
      strings.push_back(turns);
    }
    for (const size_t piece : {file.size(), size_t{1} + random() % 40, size_t{7}})
      ExpectAsAPlainSearch(file, strings, piece);
  }
}

// Runs of 1 to 40 bytes of zeros, or of 00 FF taking turns, between
// random bytes, half the file, with strings of every length taken from it
// (most begin in a run or end in one): the work is what the same strings
// cost on random bytes, within a small factor, however many lengths share
// a first four bytes.
TEST(WindowCount, WorkOnShortRunsIsWhatRandomBytesCost) {
  for (const std::string& unit : {std::string(1, '\0'), std::string("\0\xFF", 2)}) {
    SCOPED_TRACE(unit.size());
    std::mt19937_64 random(12);
    std::string runs, noise(1 << 18, '\0');
    while (runs.size() < noise.size()) {
      for (size_t n = 1 + random() % 40; n > 0; --n) runs.push_back(static_cast<char>(random()));
      for (size_t n = 1 + random() % 40; n > 0; n -= std::min(n, unit.size())) runs += unit;
    }
    runs.resize(noise.size());
    for (char& c : noise) c = static_cast<char>(random());
    uint64_t work[2];
    for (const std::string* file : {&runs, &noise}) {
      WindowCount count;
      for (size_t i = 0; i < 3000; ++i)
        count.Add(std::string_view(*file).substr(random() % (file->size() - 32), 1 + i % 32));
      const uint64_t adding = count.work();
      count.CountIn(*file);
      work[file == &noise] = count.work() - adding;
    }
    EXPECT_LE(work[0], 3 * work[1]) << work[0] << " against " << work[1];
  }
}

// Strings of kSampledLength bytes or more, looked for at every few places:
// at the file's start and end, overlapping (fill of periods 3 to 8), in and
// around runs (before one, ending one, the run alone), one byte shorter
// than the threshold beside them, equal strings added twice, alone or with
// short strings; fed whole and in pieces that end inside occurrences.
TEST(WindowCount, LongStringsAsAPlainSearchFindsThem) {
  std::mt19937_64 random(13);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::string file;
    const size_t size = 100 + random() % 4000;
    while (file.size() < size) {
      switch (random() % 4) {
        case 0:  // a run of one value or of two taking turns
          for (size_t n = 1 + random() % 50, two = random() % 2; n > 0; --n)
            file.push_back(two && n % 2 ? '\xFF' : '\0');
          break;
        case 1: {  // fill of a short period
          const std::string unit = file.substr(file.size() - std::min(file.size(), 3 + random() % 6));
          for (size_t n = random() % 40; n > 0 && !unit.empty(); --n) file += unit;
          break;
        }
        case 2:  // a copy of earlier bytes
          if (file.size() > 40) file += file.substr(random() % (file.size() - 40), 1 + random() % 40);
          break;
        default:
          for (size_t n = 1 + random() % 30; n > 0; --n)
            file.push_back(static_cast<char>(random() % 4));
      }
    }
    std::vector<std::string> strings;
    for (size_t length = WindowCount::kSampledLength - 1; length <= WindowCount::kMaxLength;
         ++length) {  // kFewPlacesFrom exactly among them
      strings.push_back(file.substr(0, length));
      strings.push_back(file.substr(file.size() - length));
      strings.push_back(std::string(length, '\0'));
      strings.push_back(std::string(length - 1, '\0') + '\x01');
      strings.push_back('\x01' + std::string(length - 1, '\0'));
      for (int i = 0; i < 6; ++i) strings.push_back(file.substr(random() % (file.size() - length), length));
    }
    strings.push_back(strings[strings.size() / 2]);  // added twice
    // Long strings alone, looked for at every few places; with short ones
    // beside them; and with long ones too short for that, at every place.
    std::vector<std::string> long_only, mixed, all = strings;
    for (const std::string& s : strings)
      if (s.size() >= WindowCount::kFewPlacesFrom) long_only.push_back(s);
    for (const std::string& s : strings)
      if (s.size() >= WindowCount::kFewPlacesFrom || s.size() < WindowCount::kSampledLength)
        mixed.push_back(s);
    for (auto* set : {&mixed, &all}) {
      set->push_back(file.substr(7, 3));
      set->push_back(file.substr(file.size() / 2, 1));
    }
    for (const auto* set : {&long_only, &mixed, &all}) {
      for (const size_t piece : {file.size(), size_t{1} + random() % 40, size_t{13}, size_t{32}})
        ExpectAsAPlainSearch(file, *set, piece);
    }
  }
}

// The contents hard for strings looked for at every few places: fill of one
// value, short runs between random bytes, a file of one 24-byte string
// repeated (every place is a likely occurrence), and strings that share
// their grams (a common core at every distance from their start). The work
// on each is what random bytes cost, within a small factor; on random
// bytes, a look at a fraction of the places.
TEST(WindowCount, WorkOnLongStringsIsWhatRandomBytesCost) {
  std::mt19937_64 random(14);
  constexpr size_t kSize = 1 << 18;
  std::string noise(kSize, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string runs;
  while (runs.size() < kSize) {
    for (size_t n = 1 + random() % 40; n > 0; --n) runs.push_back(static_cast<char>(random()));
    runs.append(1 + random() % 40, '\0');
  }
  runs.resize(kSize);
  const std::string one = noise.substr(0, 24);
  std::string repeated;
  while (repeated.size() < kSize) repeated += one;
  const std::string core = one.substr(8, 8);
  // `own`: the strings are the file's, as on the random twin they are
  // its; else the hard file's on both. `shared`: the strings share a core.
  const struct {
    const char* name;
    std::string file;
    bool own, shared;
  } cases[] = {
      {"fill", std::string(kSize, '\0'), true, false},
      {"runs", runs, true, false},
      {"repeated", repeated, false, false},
      {"shared grams", repeated, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool shared = c.shared;
    uint64_t work[2];
    size_t strings_added = 0;
    for (const std::string* file : {&c.file, static_cast<const std::string*>(&noise)}) {
      const std::string& from = c.own ? *file : c.file;
      std::mt19937_64 pick(15);
      std::vector<std::string> strings;
      for (size_t i = 0; i < (shared ? 40000 : 4000); ++i) {
        const size_t length = WindowCount::kFewPlacesFrom + i % 18;
        std::string s(length, '\0');
        if (shared) {
          // The core at every distance, the rest never found.
          for (char& b : s) b = static_cast<char>(pick());
          s.replace(i % (length - core.size() + 1), core.size(), core);
        } else {
          s = from.substr(pick() % (from.size() - 32), length);
          if (i % 2) s[pick() % length] ^= 0x40;  // most never occur
        }
        strings.push_back(s);
      }
      strings_added = strings.size();
      WindowCount count;
      std::vector<size_t> index;
      for (const std::string& s : strings) index.push_back(count.Add(s));
      const uint64_t adding = count.work();
      // Fed as a stream: the strings looked for at every few places however
      // many they are for the file.
      count.Start();
      count.Feed(reinterpret_cast<const uint8_t*>(file->data()), file->size());
      count.Finish();
      work[file == &noise] = count.work() - adding;
      for (size_t i = 0; i < strings.size(); i += 97)
        EXPECT_EQ(count.Of(index[i]), Naive(*file, strings[i])) << i;
    }
    if (c.own) {
      EXPECT_LE(work[0], 3 * work[1]) << work[0] << " against " << work[1];
    } else {
      // Every place a likely occurrence: a probe for each length there is
      // at each distance, whatever the number of strings.
      EXPECT_LE(work[0], kSize * (WindowCount::kMaxLength - WindowCount::kFewPlacesFrom + 1) *
                             (WindowCount::kMaxLength + 8))
          << work[0];
    }
    EXPECT_LE(work[1], kSize / 4 + 40 * strings_added) << "random bytes";
  }
}

}  // namespace
}  // namespace kestrel
