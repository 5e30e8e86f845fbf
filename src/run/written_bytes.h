// Bytes written over a file held read-only, kept in memory: a dry run's
// writes, the bytes a run would leave, a port's changes.
#ifndef KESTREL_RUN_WRITTEN_BYTES_H_
#define KESTREL_RUN_WRITTEN_BYTES_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace kestrel {

// Bytes written over an image, in pages of 64 bytes: a write of a few bytes
// costs a page at most, however the writes fall (many adjacent ones, or
// each over the one before), and memory grows with the bytes written, never
// a tree node per byte.
class WrittenBytes {
 public:
  void Write(uint64_t offset, const uint8_t* data, size_t size);
  // Puts the bytes written among [offset, offset + size) over `data`.
  void Over(uint64_t offset, uint8_t* data, size_t size) const;
  // Calls fn(offset, byte) for every byte written in [from, to), in order.
  template <typename Fn>
  void ForEach(uint64_t from, uint64_t to, Fn fn) const {
    for (auto it = pages_.lower_bound(from / kPage); it != pages_.end() && it->first * kPage < to;
         ++it) {
      for (uint64_t mask = it->second.written; mask != 0; mask &= mask - 1) {
        const auto bit = static_cast<unsigned>(std::countr_zero(mask));
        const uint64_t at = it->first * kPage + bit;
        if (at >= from && at < to) fn(at, it->second.bytes[bit]);
      }
    }
  }
  bool empty() const { return pages_.empty(); }
  // The byte written at `offset`; nullopt when none was.
  std::optional<uint8_t> At(uint64_t offset) const {
    const auto it = pages_.find(offset / kPage);
    const auto bit = static_cast<unsigned>(offset % kPage);
    if (it == pages_.end() || !(it->second.written >> bit & 1)) return std::nullopt;
    return it->second.bytes[bit];
  }
  // Whether any byte of [from, to) was written.
  bool AnyIn(uint64_t from, uint64_t to) const {
    const auto it = pages_.lower_bound(from / kPage);
    return it != pages_.end() && it->first * kPage < to;
  }

 private:
  static constexpr uint64_t kPage = 64;
  struct Page {
    uint64_t written = 0;  // a bit per byte
    uint8_t bytes[kPage];
  };
  std::map<uint64_t, Page> pages_;  // page number -> page
};

}  // namespace kestrel

#endif  // KESTREL_RUN_WRITTEN_BYTES_H_
