#include "image/image_map.h"

#include <algorithm>
#include <new>

namespace kestrel {

LoadImageResult LoadImageMap(File& file, ImageMap* map) {
  uint8_t dos[kDosHeaderSize] = {};
  uint8_t nt[kNtHeadersSize] = {};
  file.ReadAt(0, dos, sizeof dos);
  const auto e_lfanew =
      static_cast<int32_t>(LoadLe(dos + kDosLfanewOffset, 4));
  if (e_lfanew >= 0) file.ReadAt(static_cast<uint64_t>(e_lfanew), nt, sizeof nt);

  // A negative e_lfanew leaves the headers zero: no sections.
  return LoadSectionTable(file, e_lfanew < 0 ? 0 : static_cast<uint64_t>(e_lfanew) + kNtHeadersSize,
                          LoadLe(nt + kNtImageBase, 4),
                          static_cast<uint16_t>(LoadLe(nt + kNtNumberOfSections, 2)), map);
}

LoadImageResult LoadSectionTable(File& file, uint64_t table, uint32_t image_base,
                                 uint16_t section_count, ImageMap* map) {
  map->image_base = image_base;
  map->section_count = section_count;
  map->sections.reset();
  map->sections_read = 0;
  if (map->section_count == 0) return LoadImageResult::kLoaded;

  // Only as many records as the file can hold are allocated and kept.
  const uint64_t size = file.Size();
  const uint64_t available = size > table ? size - table : 0;
  const auto wanted = static_cast<size_t>(
      std::min<uint64_t>(map->section_count, available / kSectionHeaderSize));
  if (wanted == 0) return LoadImageResult::kLoaded;
  map->sections.reset(new (std::nothrow) SectionHeader[wanted]);
  if (!map->sections) return LoadImageResult::kNoMemory;
  const size_t got =
      file.ReadAt(table, reinterpret_cast<uint8_t*>(map->sections.get()),
                  wanted * kSectionHeaderSize);
  map->sections_read = got / kSectionHeaderSize;
  return LoadImageResult::kLoaded;
}

VirtualAddressLookup LookUpVirtualAddress(const ImageMap& map, uint32_t va) {
  VirtualAddressLookup found;
  const uint32_t rva = va - map.image_base;  // wraps below the image base
  for (size_t i = 0; i < map.sections_read; ++i) {
    const SectionHeader& s = map.sections[i];
    const uint32_t start = s.VirtualAddress();
    const uint32_t end = start + s.VirtualSize();  // modulo 2^32
    if (!(start <= rva && rva < end)) continue;
    // Computing an offset past the raw data would land in the next
    // section's bytes, the overlay or (PointerToRawData 0) the headers.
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

std::optional<uint64_t> VirtualToFileOffset(const ImageMap& map, uint32_t va) {
  return LookUpVirtualAddress(map, va).offset;
}

FileOffsetLookup LookUpFileOffset(const ImageMap& map, uint64_t offset) {
  FileOffsetLookup found;
  for (size_t i = 0; i < map.sections_read && !found.section; ++i) {
    const SectionHeader& s = map.sections[i];
    if (offset < s.PointerToRawData()) continue;
    const uint64_t distance = offset - s.PointerToRawData();
    if (distance >= s.SizeOfRawData()) continue;
    if (!found.raw) found.raw = &s;
    if (distance >= s.VirtualSize()) continue;
    // The VA this section gives the byte; it leads back here only when no
    // earlier section takes it and the section's range does not wrap.
    const uint32_t va = map.image_base + s.VirtualAddress() + static_cast<uint32_t>(distance);
    const VirtualAddressLookup back = LookUpVirtualAddress(map, va);
    if (back.offset == offset) {
      found.section = back.section;
      found.va = va;
    }
  }
  return found;
}

}  // namespace kestrel
