// LoadImageMap and its lookups on any bytes, with any addresses.
#include "../tests/fake_platform.h"
#include "../tests/linear_image_map.h"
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
  // Every answer is the table walk's, found in the same section record.
  for (uint32_t va : addresses) {
    const VirtualAddressLookup found = LookUpVirtualAddress(map, va);
    FUZZ_CHECK(found.offset == VirtualToFileOffset(map, va));
    FUZZ_CHECK(!(found.offset && found.uninitialised));
    const VirtualAddressLookup walk = testing::LinearVirtualAddress(map, va);
    FUZZ_CHECK(found.offset == walk.offset);
    FUZZ_CHECK(found.section == walk.section);
    FUZZ_CHECK(found.uninitialised == walk.uninitialised);
  }
  std::vector<uint64_t> offsets = {0};
  for (size_t i = 0; i < map.sections_read; ++i) {
    const uint64_t raw = map.sections[i].PointerToRawData();
    for (uint64_t size : {uint64_t{0}, uint64_t{map.sections[i].SizeOfRawData()},
                          uint64_t{map.sections[i].VirtualSize()}}) {
      offsets.push_back(raw + size);
      offsets.push_back(raw + size - 1);
    }
  }
  for (uint64_t offset : offsets) {
    const FileOffsetLookup found = LookUpFileOffset(map, offset);
    const FileOffsetLookup walk = testing::LinearFileOffset(map, offset);
    FUZZ_CHECK(found.section == walk.section);
    FUZZ_CHECK(found.raw == walk.raw);
    FUZZ_CHECK(!found.section || found.va == walk.va);
  }
  return 0;
}
