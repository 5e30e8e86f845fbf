// Where short byte patterns occur in a file that is read once, in pieces:
// how often an entry's Old bytes occur tells how much checking them proves.
#ifndef KESTREL_CHECK_PATTERN_COUNT_H_
#define KESTREL_CHECK_PATTERN_COUNT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrel {

// Counts every occurrence, overlapping ones included, of each pattern of 1
// to 32 bytes. The work is linear in the file for each distinct pattern
// length, whatever the number of patterns.
class PatternCount {
 public:
  static constexpr size_t kMaxLength = 32;

  // Adds a pattern (an equal one is shared) and returns its index.
  size_t Add(const uint8_t* bytes, size_t length);
  // The file's bytes at `offset`; pieces follow each other without a gap.
  void Feed(uint64_t offset, const uint8_t* data, size_t size);

  struct Matches {
    uint64_t count = 0;
    uint64_t first = 0;   // offsets of the first two occurrences
    uint64_t second = 0;
  };
  const Matches& Of(size_t index) const { return matches_[index]; }

 private:
  void Scan(size_t length, const std::string& window, size_t skip, uint64_t window_at);
  // Patterns of one or two bytes, looked up by their value: in most files
  // nearly every position holds one of them.
  void ScanShort(size_t length, const std::string& window, size_t skip, uint64_t window_at);
  void Count(size_t index, uint64_t where);

  std::map<std::string, size_t> index_;  // pattern -> index
  std::vector<std::string> patterns_;
  std::vector<Matches> matches_;
  // Per length: the patterns' hashes, and a bit per hash value's top bits
  // that rules most positions out with one look.
  std::map<size_t, std::unordered_multimap<uint64_t, size_t>> by_hash_;
  std::vector<int32_t> by_value_[3];  // [1] and [2]: value -> index + 1, or 0
  std::vector<uint64_t> filter_;
  std::string tail_;  // the last bytes fed, for patterns that cross pieces
  uint64_t tail_at_ = 0;
};

}  // namespace kestrel

#endif  // KESTREL_CHECK_PATTERN_COUNT_H_
