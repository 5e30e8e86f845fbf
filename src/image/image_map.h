// The image base and section table of a PE image, and the conversion of
// virtual addresses into file offsets through them.
#ifndef KESTREL_IMAGE_IMAGE_MAP_H_
#define KESTREL_IMAGE_IMAGE_MAP_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "image/pe.h"
#include "platform/platform.h"

namespace kestrel {

// The lookups' answers over the section table, laid out so that each one
// is a binary search however the table overlaps (image_map.cc).
struct SectionIndex;

struct ImageMap {
  uint32_t image_base = 0;
  uint16_t section_count = 0;  // NumberOfSections as the header says
  // The section records the file actually holds: at most section_count.
  // `records` keeps them; maps loaded from equal records share them, and
  // their index.
  const SectionHeader* sections = nullptr;
  size_t sections_read = 0;
  std::shared_ptr<const SectionHeader[]> records;
  // Built by LoadImageMap from the records above, or taken from a map of
  // equal records that is still alive: the answers depend on nothing else.
  std::shared_ptr<const SectionIndex> index;
};

enum class LoadImageResult { kLoaded, kNoMemory };

// Reads the headers and section table. Nothing is validated: bytes the file
// does not supply read as zero, a negative e_lfanew leaves the NT headers
// zero, and the table holds only the records that were really read. Every
// lookup below then takes O(log sections), whatever the table holds. A
// program that loads one image several times (a run and the checks around
// it) builds the index once: a table equal byte for byte to one a live map
// holds takes that map's records and index.
LoadImageResult LoadImageMap(File& file, ImageMap* map);

// The same from a section table at file offset `table`, for readers that
// follow SizeOfOptionalHeader to it (a PE32+ image's lies 16 bytes further
// than a run looks).
LoadImageResult LoadSectionTable(File& file, uint64_t table, uint32_t image_base,
                                 uint16_t section_count, ImageMap* map);

// Where virtual address `va` lies in the file. A section holds it when
// `va - image_base` lies in [VirtualAddress, VirtualAddress + VirtualSize)
// and its distance into the section is below SizeOfRawData: past that the
// loader fills zeros, and the file has no bytes for it. Sections are tried
// in table order.
struct VirtualAddressLookup {
  // PointerToRawData plus the distance; 64-bit, since it can pass 2^32.
  // nullopt when no section holds the address.
  std::optional<uint64_t> offset;
  // When no section holds it: the first section whose loaded range takes
  // the address in, though the file has no bytes for it there; else null.
  const SectionHeader* uninitialised = nullptr;
  // The section that holds it, with the offset.
  const SectionHeader* section = nullptr;
};
VirtualAddressLookup LookUpVirtualAddress(const ImageMap& map, uint32_t va);

// The file offset of `va`, or nullopt when no section holds it.
std::optional<uint64_t> VirtualToFileOffset(const ImageMap& map, uint32_t va);

// The inverse, for tools that write addresses a run will convert: the VA
// that LookUpVirtualAddress turns into exactly `offset`, and the section
// that holds it there. A byte of raw data past its section's VirtualSize,
// or one whose VA an earlier section in the table takes, has none.
struct FileOffsetLookup {
  const SectionHeader* section = nullptr;  // null: no VA leads to the offset
  uint32_t va = 0;                         // with a section
  // The first section whose raw data, [PointerToRawData, + SizeOfRawData),
  // takes the offset in, whether a VA leads there or not; null for the
  // headers, gaps between sections and the overlay.
  const SectionHeader* raw = nullptr;
};
FileOffsetLookup LookUpFileOffset(const ImageMap& map, uint64_t offset);

}  // namespace kestrel

#endif  // KESTREL_IMAGE_IMAGE_MAP_H_
