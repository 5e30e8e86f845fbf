// The entries of a section that turn one file into another of the same
// size: each within one part of the file, its address a VA where a section
// holds all of its bytes, its Old bytes widened until they occur nowhere
// else in the file.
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

// Unchanged bytes between two runs that still join them in one entry: the
// entry then checks and writes them too.
inline constexpr size_t kMergeGap = 4;

// Whether the byte after `a`, found as `b`, lies in the same part of the
// file: the same section's raw data (or none), and the same section at the
// next VA (or, for both, none).
bool Continues(const FileOffsetLookup& a, const FileOffsetLookup& b);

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

// The work of planning, for tests that bound it: places looked at, table
// probes and bytes compared, and the passes over the file.
struct PlanStats {
  uint64_t work = 0;
  uint64_t passes = 0;
};

// The entries that turn `original` into `patched`, of one size, in file
// order. An entry holds one run of changed bytes or a few close ones and at
// most 32 bytes, never crosses from one part of the file to another (a
// section's raw data, the bytes a VA leads to, the headers or the
// overlay), and has its Old bytes widened one unchanged byte at a time,
// after and before it in turn, until they occur exactly once in `original`
// where 32 bytes allow it. Entries never share a byte. The time is linear
// in the file whatever its content (a few passes over it, the later ones
// only for windows that fill such as 0xFF makes common), and the memory
// linear in the entries. How many entries the files need goes to `needed`
// when given; past `max_entries`, they are only counted, and none is made.
std::vector<PlannedEntry> PlanEntries(std::string_view original, std::string_view patched,
                                      const ImageMap& map, PlanStats* stats = nullptr,
                                      uint64_t max_entries = UINT64_MAX,
                                      uint64_t* needed = nullptr);

}  // namespace kestrel

#endif  // KESTREL_DIFF_ENTRIES_H_
