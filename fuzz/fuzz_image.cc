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
    for (uint32_t a : {va, va - 1, va + vs, va + vs - 1}) addresses.push_back(a);
  }
  for (uint32_t va : addresses) {
    const auto offset = VirtualToFileOffset(map, va);
    if (!offset) continue;
    // The result comes from the first section that holds the address.
    const uint32_t rva = va - map.image_base;
    bool held = false;
    for (size_t i = 0; i < map.sections_read && !held; ++i) {
      const SectionHeader& s = map.sections[i];
      if (s.VirtualAddress() <= rva &&
          rva < static_cast<uint32_t>(s.VirtualAddress() + s.VirtualSize())) {
        held = true;
        FUZZ_CHECK(*offset == uint64_t{s.PointerToRawData()} + (rva - s.VirtualAddress()));
      }
    }
    FUZZ_CHECK(held);
  }
  return 0;
}
