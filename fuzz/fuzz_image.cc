// LoadImageMap and its lookups on any bytes, with any addresses; the
// relocation table read from the same bytes.
#include "../tests/fake_platform.h"
#include "../tests/linear_image_map.h"
#include "fuzz_util.h"
#include "image/image_map.h"
#include "image/relocations.h"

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

  // Every relocation and doubt comes from an entry the file holds, and
  // the lists are in RVA order for the lookups.
  RelocationTable table;
  ImageMap loader_map;
  if (ReadRelocations(file, &table, &loader_map) == ReadRelocationsResult::kRead) {
    FUZZ_CHECK(bytes == before);
    FUZZ_CHECK(table.relocations.size() + table.unknown.size() <= size / 2);
    for (size_t i = 0; i < table.relocations.size(); ++i) {
      const Relocation& r = table.relocations[i];
      FUZZ_CHECK(r.entry_at + 2 <= size);
      FUZZ_CHECK(r.size == 2 || r.size == 4 || r.size == 8);
      FUZZ_CHECK(i == 0 || table.relocations[i - 1].rva <= r.rva);
      FUZZ_CHECK(r.type != kRelDir64 || table.pe32_plus);
    }
    for (const UnknownRelocation& u : table.unknown) FUZZ_CHECK(u.at + 2 <= size);
    if (!table.relocations.empty()) {
      const Relocation& first = table.relocations.front();
      FUZZ_CHECK(!table.Overlapping(first.rva, first.rva + 1).empty());
    }
  }
  return 0;
}
