#include "match/alignment.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kestrel {
namespace {

std::string Random(std::mt19937_64& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

using Verdict = Alignment::Witness::Verdict;

TEST(Alignment, FollowsCodeThatMovedAsOnePiece) {
  std::mt19937_64 random(1);
  const std::string a = Random(random, 4000), b = Random(random, 4000);
  const std::string old_file = a + b;
  // 100 bytes put in between, and one byte changed in b.
  std::string new_file = a + Random(random, 100) + b;
  new_file[4000 + 100 + 2000] ^= 1;
  const Alignment alignment(old_file, new_file);
  struct Case {
    const char* name;
    uint64_t at;
    size_t length;
    Verdict verdict;
    std::optional<uint64_t> new_at;
  };
  const Case cases[] = {
      {"in a, unmoved", 1000, 5, Verdict::kMoved, 1000},
      {"in b, moved by 100", 4000 + 500, 2, Verdict::kMoved, 4600},
      {"the changed byte itself", 6000, 1, Verdict::kMoved, 6100},
      {"where the insertion is: a before, b after", 3999, 2, Verdict::kDisagree, std::nullopt},
      {"the file's first bytes", 0, 4, Verdict::kNoAnchorBefore, std::nullopt},
      {"the file's last bytes", 7998, 2, Verdict::kNoAnchorAfter, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Alignment::Witness w = alignment.Place(c.at, c.length);
    EXPECT_EQ(w.verdict, c.verdict);
    EXPECT_EQ(w.new_at, c.new_at);
  }
}

// However large the file and however many places are asked about, each
// has anchors next to it: a sample of the file's runs leaves some places
// without one in reach, and refused, once the file is large against the
// reach (here 4 MiB against 64 bytes; a 64 MiB file against 512).
TEST(Alignment, FollowsEveryPlaceOfALargeFile) {
  std::mt19937_64 random(4);
  const std::string old_file = Random(random, 4 << 20);
  constexpr uint64_t kInsertAt = 1 << 20, kInserted = 1000;
  const std::string new_file =
      old_file.substr(0, kInsertAt) + Random(random, kInserted) + old_file.substr(kInsertAt);
  for (const uint64_t count : {uint64_t{50}, uint64_t{20000}}) {
    SCOPED_TRACE(count);
    std::vector<Alignment::Around> places;
    const uint64_t first = kInsertAt + 4096, stride = (old_file.size() - first - 4096) / count;
    for (uint64_t i = 0; i < count; ++i) places.push_back({first + i * stride, 4});
    const Alignment alignment(old_file, new_file, places, {.anchor = 24, .reach = 64});
    size_t followed = 0;
    for (const Alignment::Around& p : places) {
      const Alignment::Witness w = alignment.Place(p.at, p.length);
      followed += w.verdict == Verdict::kMoved && w.new_at == p.at + kInserted;
    }
    EXPECT_EQ(followed, places.size());
  }
}

TEST(Alignment, RefusesCodeThatSwappedPlaces) {
  std::mt19937_64 random(2);
  const std::string a = Random(random, 2000), b = Random(random, 300), c = Random(random, 300),
                    d = Random(random, 2000);
  const Alignment alignment(a + b + c + d, a + c + b + d);
  // Inside b, c: their own anchors follow them, whichever the chain keeps;
  // at the seam of a piece that moved, the neighbours disagree.
  for (uint64_t at : {uint64_t{2000 + 150}, uint64_t{2300 + 150}}) {
    const Alignment::Witness w = alignment.Place(at, 1);
    if (w.verdict == Verdict::kMoved) {
      EXPECT_EQ(*w.new_at, at < 2300 ? at + 300 : at - 300);
    } else {
      EXPECT_EQ(w.verdict, Verdict::kReordered);
    }
  }
  EXPECT_NE(alignment.Place(2299, 2).verdict, Verdict::kMoved);
  EXPECT_NE(alignment.Place(1999, 2).verdict, Verdict::kMoved);
}

// A twin of a piece put in next to it: the piece's bytes are no longer
// unique, so the anchors around it are those outside both, which moved
// apart.
TEST(Alignment, RefusesAPieceThatGotATwin) {
  std::mt19937_64 random(3);
  const std::string a = Random(random, 2000), f = Random(random, 40), d = Random(random, 2000);
  const Alignment alignment(a + f + d, a + f + f + d);
  EXPECT_EQ(alignment.Place(2010, 5).verdict, Verdict::kDisagree);
}

// Zeros, padding and tables of one word are no anchor however long: the
// sample stays small, and a place among them is not followed.
TEST(Alignment, RunsAreNoAnchor) {
  const std::string zeros(1 << 20, '\0');
  std::string words;
  for (int i = 0; i < (1 << 18); ++i) words += "\x12\x34\x56\x78";
  for (const std::string* file : {&zeros, static_cast<const std::string*>(&words)}) {
    const Alignment alignment(*file, *file);
    EXPECT_TRUE(alignment.anchors().empty());
    EXPECT_EQ(alignment.Place(5000, 4).verdict, Verdict::kNoAnchorBefore);
  }
}

}  // namespace
}  // namespace kestrel
