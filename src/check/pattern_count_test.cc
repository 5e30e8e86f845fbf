// Counting patterns in a file fed in pieces of any size, against a plain
// search of the whole.
#include "check/pattern_count.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel {
namespace {

// The reference result: searching again from at + 1, not past the match, finds overlapping
// occurrences too.
PatternCount::Matches Search(const std::string& file, const std::string& pattern) {
  PatternCount::Matches m;
  for (size_t at = file.find(pattern); at != std::string::npos; at = file.find(pattern, at + 1)) {
    if (m.count == 0) m.first = at;
    if (m.count == 1) m.second = at;
    ++m.count;
  }
  return m;
}

TEST(PatternCount, AgreesWithAPlainSearchWhateverThePieces) {
  std::string file(5000, '\0');
  // A fixed seed gives the same file on every run, so a failure can be repeated.
  uint32_t x = 12345;
  for (char& c : file) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>((x >> 16) % 4);  // few byte values: many matches
  }
  // The file holds only the values 0 to 3, so 32 bytes of 7 never occur and must count 0. The
  // pattern taken at 4990 is the file's last ten bytes, and the two of 32 bytes have the greatest
  // length allowed.
  const std::vector<std::string> patterns = {
      std::string(1, '\1'), file.substr(100, 2), file.substr(1023, 5), file.substr(4990, 10),
      file.substr(0, 32), std::string(32, '\7'), file.substr(2047, 3)};
  // Sizes 31, 32 and 33 lie around the longest pattern and the 31 bytes Feed keeps; pieces of 1
  // make every longer pattern cross pieces, and 5000 feeds the file whole.
  for (size_t piece : {1u, 2u, 3u, 31u, 32u, 33u, 1000u, 5000u}) {
    PatternCount count;
    std::vector<size_t> index;
    for (const std::string& p : patterns)
      index.push_back(count.Add(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
    for (size_t at = 0; at < file.size(); at += piece) {
      const size_t n = std::min(piece, file.size() - at);
      count.Feed(at, reinterpret_cast<const uint8_t*>(file.data() + at), n);
    }
    for (size_t i = 0; i < patterns.size(); ++i) {
      const PatternCount::Matches want = Search(file, patterns[i]);
      const PatternCount::Matches& got = count.Of(index[i]);
      EXPECT_EQ(got.count, want.count) << "pattern " << i << ", pieces of " << piece;
      EXPECT_EQ(got.first, want.first) << "pattern " << i << ", pieces of " << piece;
      EXPECT_EQ(got.second, want.second) << "pattern " << i << ", pieces of " << piece;
    }
  }
}

TEST(PatternCount, OverlappingAndSharedPatterns) {
  PatternCount count;
  const size_t a = count.Add(reinterpret_cast<const uint8_t*>("AAA"), 3);
  EXPECT_EQ(count.Add(reinterpret_cast<const uint8_t*>("AAA"), 3), a);
  const size_t b = count.Add(reinterpret_cast<const uint8_t*>("AAB"), 3);
  // AAA starts at 0, 1 and 2, so its count is 3 and its second offset 1; AAB starts only at 3.
  const std::string file = "AAAAAB";
  count.Feed(0, reinterpret_cast<const uint8_t*>(file.data()), file.size());
  EXPECT_EQ(count.Of(a).count, 3u);
  EXPECT_EQ(count.Of(a).second, 1u);
  EXPECT_EQ(count.Of(b).count, 1u);
  EXPECT_EQ(count.Of(b).first, 3u);
}

}  // namespace
}  // namespace kestrel
