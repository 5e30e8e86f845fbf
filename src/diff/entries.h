// Where two files of one size differ, and the entries of a section that
// turn the first into the second: each within one part of the file, its
// address a VA where a section holds all of its bytes, its Old bytes
// widened until they occur nowhere else in the file.
#ifndef KESTREL_DIFF_ENTRIES_H_
#define KESTREL_DIFF_ENTRIES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fixdb/fix_entry.h"
#include "image/image_map.h"

namespace kestrel {

// Bytes [begin, end) of a file.
struct ByteRange {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// The runs of bytes where `original` and `patched`, of one size, differ,
// in file order.
std::vector<ByteRange> DifferingRuns(std::string_view original, std::string_view patched);

// Unchanged bytes between two runs that still join them in one entry: the
// entry then checks and writes them too.
inline constexpr size_t kMergeGap = 4;

// One entry of the section.
struct PlannedEntry {
  uint64_t offset = 0;  // where its Old and New bytes begin
  size_t length = 0;    // of Old and New, 1 to BytePattern::kCapacity
  // When one section holds every byte: the VA of `offset`. Else the entry
  // is written by file offset.
  std::optional<uint32_t> va;
  // The bytes that differ: where the first lies, and how many.
  uint64_t first_change = 0;
  size_t changed = 0;
  // How often the Old bytes occur in the original: 1 when only here.
  uint64_t old_count = 1;
};

// The entries for `runs`, which DifferingRuns found between `original` and
// the patched file, in file order. An
// entry holds one run or a few close ones and at most 32 bytes, never
// crosses from one part of the file to another (a section's raw data, the
// bytes a VA leads to, the headers or the overlay), and has its Old bytes
// widened one unchanged byte at a time, after and before it in turn,
// until they occur exactly once in `original` where 32 bytes allow it.
// Entries never share a byte.
std::vector<PlannedEntry> PlanEntries(std::string_view original, const ImageMap& map,
                                      const std::vector<ByteRange>& runs);

}  // namespace kestrel

#endif  // KESTREL_DIFF_ENTRIES_H_
