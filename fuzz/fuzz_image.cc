// LoadImageMap and VirtualToFileOffset on any bytes, with any addresses.
#include "../tests/fake_platform.h"
#include "fuzz_util.h"
#include "image/image_map.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string before = bytes;
  MemoryFile file(&bytes);
  ImageMap map;
  FUZZ_CHECK(LoadImageMap(file, &map) == LoadImageResult::kLoaded);
  FUZZ_CHECK(bytes == before);  // loading never writes
  FUZZ_CHECK(map.sections_read <= map.section_count);
  FUZZ_CHECK(map.sections_read * kSectionHeaderSize <= size);

  // Addresses from the input itself and from every section's edges.
  std::vector<uint32_t> addresses;
  for (size_t i = 0; i + 4 <= std::min<size_t>(size, 64); i += 4)
    addresses.push_back(static_cast<uint32_t>(data[i] | data[i + 1] << 8 |
                                              data[i + 2] << 16) |
                        static_cast<uint32_t>(data[i + 3]) << 24);
  for (size_t i = 0; i < map.sections_read; ++i) {
    const uint32_t va = map.image_base + map.sections[i].VirtualAddress();
    const uint32_t vs = map.sections[i].VirtualSize();
    const uint32_t raw = map.sections[i].SizeOfRawData();
    for (uint32_t a : {va, va - 1, va + vs, va + vs - 1, va + raw, va + raw - 1})
      addresses.push_back(a);
  }
  for (uint32_t va : addresses) {
    const VirtualAddressLookup found = LookUpVirtualAddress(map, va);
    FUZZ_CHECK(found.offset == VirtualToFileOffset(map, va));
    FUZZ_CHECK(!(found.offset && found.uninitialised));
    // The result comes from the first section that holds the address: in
    // its loaded range and within the bytes the file has for it.
    const uint32_t rva = va - map.image_base;
    const SectionHeader* holder = nullptr;
    const SectionHeader* zero_filled = nullptr;
    for (size_t i = 0; i < map.sections_read && !holder; ++i) {
      const SectionHeader& s = map.sections[i];
      if (s.VirtualAddress() <= rva &&
          rva < static_cast<uint32_t>(s.VirtualAddress() + s.VirtualSize())) {
        if (rva - s.VirtualAddress() < s.SizeOfRawData()) {
          holder = &s;
        } else if (!zero_filled) {
          zero_filled = &s;
        }
      }
    }
    if (holder) {
      FUZZ_CHECK(found.offset.has_value());
      FUZZ_CHECK(*found.offset ==
                 uint64_t{holder->PointerToRawData()} + (rva - holder->VirtualAddress()));
    } else {
      FUZZ_CHECK(!found.offset.has_value());
      FUZZ_CHECK(found.uninitialised == zero_filled);
    }
  }
  return 0;
}
