// The window counter against a plain search of every window of every
// place, on small files of random bytes, runs, repeated cores and twins,
// places at the files' edges and over each other; and its work on the
// contents that are hard to count, against random bytes of the same size.
#include "match/context_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kestrel {
namespace {

constexpr size_t kMax = ContextCount::kMaxWindow;

size_t Occurrences(const std::string& file, const std::string& window,
                   std::optional<size_t>* first) {
  size_t n = 0;
  for (size_t at = file.find(window); at != std::string::npos; at = file.find(window, at + 1)) {
    if (n++ == 0) *first = at;
  }
  return n;
}

// What the port reads, by a plain search: for each count of bytes before
// the place, the first window (by bytes after it) that occurs once in OLD
// and once in NEW, and where NEW holds the place then.
struct Expected {
  size_t before = 0;
  std::vector<std::optional<ContextCount::Once>> once;
};

Expected PlainSearch(const std::string& old_file, const std::string& new_file, size_t at,
                     size_t length) {
  Expected e;
  const size_t room = kMax - length;
  e.before = std::min(room, at);
  const size_t after = std::min(room, old_file.size() - at - length);
  for (size_t l = 0; l <= e.before; ++l) {
    std::optional<ContextCount::Once> once;
    for (size_t r = 0; r <= after && l + length + r <= kMax && !once; ++r) {
      const std::string window = old_file.substr(at - l, l + length + r);
      std::optional<size_t> in_old, in_new;
      if (Occurrences(old_file, window, &in_old) != 1) continue;
      if (Occurrences(new_file, window, &in_new) == 1) once = ContextCount::Once{r, *in_new + l};
    }
    e.once.push_back(once);
  }
  return e;
}

// Pieces that make windows hard to tell apart: random bytes of a small
// alphabet, runs of 00 or FF, a core repeated with bytes of its own around
// it, and copies of earlier pieces.
std::string Pieces(std::mt19937_64& random, size_t size) {
  const std::string core = "\xE8\x12\x34\x56";
  std::string file;
  while (file.size() < size) {
    const size_t length = 1 + random() % 60;
    switch (random() % 5) {
      case 0:
        for (size_t i = 0; i < length; ++i) file.push_back(static_cast<char>(random() % 5));
        break;
      case 1:
        file.append(length, random() % 2 ? '\xFF' : '\0');
        break;
      case 2:
        file += core;
        for (size_t i = random() % 3; i > 0; --i) file.push_back(static_cast<char>(random()));
        break;
      case 3:
        for (size_t i = 0; i < length; ++i) file.push_back(static_cast<char>(random()));
        break;
      default:
        if (!file.empty()) {
          const size_t from = random() % file.size();
          file += file.substr(from, std::min(length, file.size() - from));
        }
    }
  }
  file.resize(size);
  return file;
}

// NEW: OLD with pieces put in, taken out and copied (windows that move,
// vanish and get twins), or a file of its own.
std::string NextBuild(std::mt19937_64& random, const std::string& old_file) {
  if (random() % 8 == 0) return Pieces(random, 1 + random() % 1500);
  std::string next = old_file;
  for (int edit = static_cast<int>(random() % 5); edit > 0; --edit) {
    const size_t at = random() % (next.size() + 1);
    switch (random() % 3) {
      case 0:
        next.insert(at, Pieces(random, 1 + random() % 40));
        break;
      case 1:
        next.erase(at, 1 + random() % 40);
        break;
      default: {
        const size_t from = random() % old_file.size();
        next.insert(at, old_file.substr(from, 1 + random() % 80));
      }
    }
  }
  return next;
}

TEST(ContextCount, EveryAnswerAsAPlainSearchFindsIt) {
  std::mt19937_64 random(31);
  size_t placed = 0, apart = 0, none = 0;
  for (int trial = 0; trial < 900; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::string old_file = Pieces(random, 1 + random() % 1500);
    const std::string new_file = NextBuild(random, old_file);
    // Few windows a pass in some trials, so that places and their columns
    // take turns; in others every window a place has in one pass.
    const size_t per_pass[] = {8, 64, ContextCount::kWindowsPerPass};
    ContextCount count(old_file, per_pass[trial % 3]);
    std::vector<std::pair<size_t, size_t>> places;
    for (int i = static_cast<int>(random() % 12); i >= 0; --i) {
      const size_t length = std::min<size_t>(1 + random() % (random() % 4 ? 4 : kMax),
                                             old_file.size());
      size_t at = random() % (old_file.size() - length + 1);
      if (i % 5 == 1) at = 0;                         // the file's first bytes
      if (i % 5 == 2) at = old_file.size() - length;  // its last
      if (i % 5 == 3 && !places.empty())  // over another place
        at = std::min(places.back().first, old_file.size() - length);
      places.emplace_back(at, length);
      EXPECT_EQ(count.Add(at, length), places.size() - 1);
    }
    count.CountIn(new_file);
    for (size_t i = 0; i < places.size(); ++i) {
      const Expected e = PlainSearch(old_file, new_file, places[i].first, places[i].second);
      ASSERT_EQ(count.before(i), e.before) << "place " << i;
      std::optional<uint64_t> first_at;
      for (size_t l = 0; l <= e.before; ++l) {
        const std::optional<ContextCount::Once> got = count.OnceInBoth(i, l);
        ASSERT_EQ(got.has_value(), e.once[l].has_value()) << "place " << i << ", left " << l;
        if (!got) continue;
        ASSERT_EQ(got->right, e.once[l]->right) << "place " << i << ", left " << l;
        ASSERT_EQ(got->new_at, e.once[l]->new_at) << "place " << i << ", left " << l;
        if (!first_at) first_at = got->new_at;
        apart += got->new_at != *first_at;
      }
      placed += first_at.has_value();
      none += !first_at;
    }
  }
  // The files reach every kind of answer: placed, placed apart, and none.
  EXPECT_GT(placed, 1000u);
  EXPECT_GT(apart, 50u);
  EXPECT_GT(none, 500u);
}

// `size` bytes of one kind, and the places in it.
struct Case {
  std::string file;
  std::vector<std::pair<size_t, size_t>> places;
};

std::string RandomBytes(std::mt19937_64& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The bench's zero runs: half the file in runs of 1 to 40 zeros, places of
// one byte on the first zero at or after evenly spaced offsets.
Case ZeroRuns(std::mt19937_64& random, size_t size, size_t places) {
  Case c;
  while (c.file.size() < size) {
    c.file += RandomBytes(random, 1 + random() % 40);
    c.file.append(1 + random() % 40, '\0');
  }
  c.file.resize(size);
  for (size_t i = 0; i < places; ++i) {
    size_t at = 64 + i * (size - 128) / places;
    while (at + 1 < size && c.file[at] != '\0') ++at;
    c.places.emplace_back(at, 1);
  }
  return c;
}

// The bench's shared core: random bytes with the same four at every place.
Case SharedCore(std::mt19937_64& random, size_t size, size_t places) {
  Case c{RandomBytes(random, size), {}};
  for (size_t i = 0; i < places; ++i) {
    const size_t at = 64 + i * (size - 128) / places;
    c.file.replace(at, 4, "\xE8\x12\x34\x56");
    c.places.emplace_back(at, 4);
  }
  return c;
}

// Erased flash: 0xFF throughout but for a few bytes, places of 2 bytes in
// it, some on those bytes.
Case Erased(std::mt19937_64& random, size_t size, size_t places) {
  Case c{std::string(size, '\xFF'), {}};
  for (size_t i = 0; i < size / 512; ++i) c.file[random() % size] = static_cast<char>(random());
  for (size_t i = 0; i < places; ++i) c.places.emplace_back(64 + i * (size - 128) / places, 2);
  return c;
}

// A fill pattern: 00 FF taking turns in stretches of up to 400 bytes,
// half the file, between random bytes, places of one byte in them.
Case Pattern(std::mt19937_64& random, size_t size, size_t places) {
  Case c;
  while (c.file.size() < size) {
    c.file += RandomBytes(random, 1 + random() % 200);
    for (size_t n = 1 + random() % 400; n > 0; --n) c.file.push_back(n % 2 ? '\xFF' : '\0');
  }
  c.file.resize(size);
  for (size_t i = 0; i < places; ++i) {
    size_t at = 64 + i * (size - 128) / places;
    while (at + 2 < size && (c.file[at] != '\0' || c.file[at + 1] != '\xFF')) ++at;
    c.places.emplace_back(at, 1);
  }
  return c;
}

// One block of 64 bytes over and over, each copy with two bytes of its
// own at its ends, a place in the middle of each: near-identical places.
Case Twins(std::mt19937_64& random, size_t size, size_t places) {
  const std::string block = RandomBytes(random, 64);
  Case c;
  while (c.file.size() < size) {
    std::string copy = block;
    copy[0] = static_cast<char>(random());
    copy[63] = static_cast<char>(random());
    c.file += copy;
  }
  c.file.resize(size);
  for (size_t i = 0; i < places && 64 * i + 96 < size; ++i) c.places.emplace_back(64 * i + 30, 3);
  return c;
}

// The twin of a case: random bytes of the same size, places of the same
// lengths at the same offsets.
Case RandomTwin(std::mt19937_64& random, const Case& c) {
  return {RandomBytes(random, c.file.size()), c.places};
}

// NEW: OLD with 4 KiB of random bytes put in before the places, as the
// bench's builds have it.
std::string WithBytesPutIn(std::mt19937_64& random, const std::string& file) {
  return file.substr(0, 32) + RandomBytes(random, 4096) + file.substr(32);
}

uint64_t WorkOf(std::mt19937_64& random, const Case& c) {
  ContextCount count(c.file);
  for (const auto& [at, length] : c.places) count.Add(at, length);
  count.CountIn(WithBytesPutIn(random, c.file));
  return count.work();
}

// The contents where windows are hard to count cost what random bytes do,
// within a small factor: every place of every kind in a few passes, each
// linear in the file, never a try of each place at each place its bytes
// occur.
TEST(ContextCount, WorkOnHardContentIsWhatRandomBytesCost) {
  const struct {
    const char* name;
    Case (*make)(std::mt19937_64&, size_t, size_t);
    size_t size, places;
  } cases[] = {
      {"zero runs, places of Old=00 (the bench's zeros)", ZeroRuns, 256 << 10, 80},
      {"one core at every place (the bench's shared)", SharedCore, 128 << 10, 2000},
      {"erased flash", Erased, 256 << 10, 500},
      {"a fill pattern of two bytes", Pattern, 256 << 10, 80},
      {"near-identical places", Twins, 128 << 10, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(41);
    const Case hard = c.make(random, c.size, c.places);
    const uint64_t work = WorkOf(random, hard), twin = WorkOf(random, RandomTwin(random, hard));
    EXPECT_LE(work, 4 * twin) << work << " against " << twin;
    // And random bytes themselves cost a few looks a byte.
    EXPECT_LE(twin, 16 * (2 * c.size + 4096)) << twin;
  }
}

// Twice the file, twice the work: each pass is linear in the file, and the
// passes do not grow with it.
TEST(ContextCount, WorkGrowsAsTheFile) {
  uint64_t work[2];
  for (const size_t size : {size_t{128} << 10, size_t{256} << 10}) {
    std::mt19937_64 random(43);
    work[size == (size_t{256} << 10)] = WorkOf(random, ZeroRuns(random, size, 80));
  }
  EXPECT_LE(work[1], 3 * work[0]) << work[1] << " against " << work[0];
}

}  // namespace
}  // namespace kestrel
