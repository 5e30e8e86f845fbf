// The image map's lookups as first written, a walk of the section table
// in order per call: the reference the indexed lookups must agree with.
#ifndef KESTREL_TESTS_LINEAR_IMAGE_MAP_H_
#define KESTREL_TESTS_LINEAR_IMAGE_MAP_H_

#include "image/image_map.h"

namespace kestrel::testing {

inline VirtualAddressLookup LinearVirtualAddress(const ImageMap& map, uint32_t va) {
  VirtualAddressLookup found;
  const uint32_t rva = va - map.image_base;
  for (size_t i = 0; i < map.sections_read; ++i) {
    const SectionHeader& s = map.sections[i];
    const uint32_t start = s.VirtualAddress();
    const uint32_t end = start + s.VirtualSize();
    if (!(start <= rva && rva < end)) continue;
    if (rva - start < s.SizeOfRawData()) {
      found.offset = uint64_t{s.PointerToRawData()} + (rva - start);
      found.uninitialised = nullptr;
      found.section = &s;
      return found;
    }
    if (!found.uninitialised) found.uninitialised = &s;
  }
  return found;
}

inline FileOffsetLookup LinearFileOffset(const ImageMap& map, uint64_t offset) {
  FileOffsetLookup found;
  for (size_t i = 0; i < map.sections_read && !found.section; ++i) {
    const SectionHeader& s = map.sections[i];
    if (offset < s.PointerToRawData()) continue;
    const uint64_t distance = offset - s.PointerToRawData();
    if (distance >= s.SizeOfRawData()) continue;
    if (!found.raw) found.raw = &s;
    if (distance >= s.VirtualSize()) continue;
    const uint32_t va = map.image_base + s.VirtualAddress() + static_cast<uint32_t>(distance);
    const VirtualAddressLookup back = LinearVirtualAddress(map, va);
    if (back.offset == offset) {
      found.section = back.section;
      found.va = va;
    }
  }
  return found;
}

}  // namespace kestrel::testing

#endif  // KESTREL_TESTS_LINEAR_IMAGE_MAP_H_
