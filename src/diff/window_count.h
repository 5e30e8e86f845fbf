// How often each of a set of short byte strings (windows of a file, as a
// rule) occurs in a file: every string counted in one pass, in time linear
// in the file whatever its content (a run of 0xFF costs what random bytes
// cost), and memory linear in the strings added, never in the file.
//
//   WindowCount count;
//   const size_t i = count.Add(original.substr(at, 12));
//   count.CountIn(other_file);
//   count.Of(i);  // occurrences of those 12 bytes in other_file
#ifndef KESTREL_DIFF_WINDOW_COUNT_H_
#define KESTREL_DIFF_WINDOW_COUNT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrel {

class WindowCount {
 public:
  static constexpr size_t kMaxLength = 32;

  // Adds a string of 1 to kMaxLength bytes and returns its index; an equal
  // string added before shares its index. The bytes are not copied: they
  // must stay where they are until the counting is done.
  size_t Add(std::string_view bytes);

  // Counts, from zero, every occurrence of each string added in `file`,
  // overlapping ones included.
  void CountIn(std::string_view file);

  uint64_t Of(size_t index) const { return counts_[index]; }
  size_t size() const { return strings_.size(); }

  // The work done so far: places looked at, table probes and bytes
  // compared. Tests bound it; it grows with the file and the strings, never
  // with their product.
  uint64_t work() const { return work_; }

 private:
  void Hit(const uint8_t* at, size_t length);
  void HitLong(const uint8_t* at, uint32_t prefix, size_t room);
  void Grow();

  // The distinct strings, and how often each occurs.
  std::vector<std::string_view> strings_;
  std::vector<uint64_t> counts_;
  // Open addressing: fingerprint (of bytes and length) -> string index + 1.
  struct Slot {
    uint64_t fingerprint = 0;
    uint32_t index = 0;  // 0: empty
  };
  std::vector<Slot> slots_;
  // Open addressing: the first four bytes of strings of 4 or more bytes ->
  // which lengths there are (bit length - 4).
  struct PrefixSlot {
    uint32_t prefix = 0;
    uint32_t lengths = 0;  // 0: empty
  };
  std::vector<PrefixSlot> prefixes_;
  size_t prefix_count_ = 0;
  // Which lengths there are, and filters that rule out most places with
  // one look each: exact for 1 and 2 bytes, hashed for 3 and 4 or more.
  bool has_length_[kMaxLength + 1] = {};
  std::vector<uint64_t> one_, two_, three_, four_;
  unsigned filter_shift_ = 0;
  uint64_t work_ = 0;
};

}  // namespace kestrel

#endif  // KESTREL_DIFF_WINDOW_COUNT_H_
