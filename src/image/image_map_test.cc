#include "image/image_map.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "image/relocations.h"
#include "../../tests/fake_platform.h"
#include "../../tests/linear_image_map.h"
#include "../../tests/pe_builder.h"

namespace kestrel {
namespace {

using testing::BuildPe;
using testing::PutLe;
using testing::TestSection;

ImageMap Load(std::string image) {
  MemoryFile file(&image);
  ImageMap map;
  EXPECT_EQ(LoadImageMap(file, &map), LoadImageResult::kLoaded);
  return map;
}

// Random tables drawn from few values, so that sections overlap, repeat,
// share raw data, come unsorted, have size 0 and wrap past 2^32; every
// address and offset near an edge is asked of both.
TEST(ImageMapIndex, AnswersAsTheTableWalk) {
  std::mt19937 random(20261215);
  const auto pick = [&random](std::initializer_list<uint32_t> values) {
    return values.begin()[random() % values.size()];
  };
  size_t compared = 0, found_back = 0, found_va = 0, wrapped_back = 0;
  for (int round = 0; round < 3000; ++round) {
    const uint32_t base = pick({0, 0x400000, 0xFFFFFF80, 0x100});
    std::vector<TestSection> table;
    // Now and then a table long enough for the index to sort its endpoints
    // by radix rather than by comparison.
    const size_t count = round % 100 == 99 ? 130 + random() % 70 : random() % 24;
    for (size_t i = 0; i < count; ++i) {
      table.emplace_back(pick({0, 0x10, 0x20, 0x40, 0x80, 0x100, 0xFFFFFFF0}),
                         pick({0, 0x10, 0x20, 0x30, 0x80, 0xFFFFFF80, 0xFFFFFFC0,
                               0xFFFFFFF0, 0x400000}),
                         pick({0, 0x10, 0x20, 0x40, 0x80, 0xFFFFFFFF}),
                         pick({0, 0x10, 0x20, 0x30, 0x40, 0x80, 0xFFFFFFF0}));
    }
    const ImageMap map = Load(BuildPe(base, table));
    ASSERT_EQ(map.sections_read, count);
    std::vector<uint64_t> points = {0, 0xFFFFFFFF, uint64_t{1} << 32};
    for (const TestSection& t : table) {
      for (uint64_t edge : {uint64_t{t.virtual_address}, uint64_t{t.pointer_to_raw_data}}) {
        for (uint64_t size : {uint64_t{0}, uint64_t{t.virtual_size}, uint64_t{t.size_of_raw_data},
                              uint64_t{0x10}, uint64_t{0x80}}) {
          for (const uint64_t nudge : {~uint64_t{0}, uint64_t{0}, uint64_t{1}})
            points.push_back(edge + size + nudge);  // one before, at, one after
        }
      }
    }
    for (uint64_t p : points) {
      const auto va = static_cast<uint32_t>(p);
      for (uint32_t a : {va, va + base}) {
        const VirtualAddressLookup want = testing::LinearVirtualAddress(map, a);
        const VirtualAddressLookup got = LookUpVirtualAddress(map, a);
        ASSERT_EQ(got.offset, want.offset) << round << " va " << a;
        ASSERT_EQ(got.section, want.section) << round << " va " << a;
        ASSERT_EQ(got.uninitialised, want.uninitialised) << round << " va " << a;
        found_va += want.offset.has_value();
      }
      const FileOffsetLookup want = testing::LinearFileOffset(map, p);
      const FileOffsetLookup got = LookUpFileOffset(map, p);
      ASSERT_EQ(got.section, want.section) << round << " offset " << p;
      ASSERT_EQ(got.raw, want.raw) << round << " offset " << p;
      if (want.section) {
        ASSERT_EQ(got.va, want.va) << round << " offset " << p;
        ++found_back;
        // A VA through a section that wraps past 2^32, led back by another.
        const SectionHeader* first = want.raw;
        wrapped_back += uint64_t{first->VirtualAddress()} + first->VirtualSize() >= uint64_t{1} << 32;
      }
      ++compared;
    }
  }
  // The draws reach every kind of answer, not only "none".
  EXPECT_GT(found_va, compared / 10);
  EXPECT_GT(found_back, compared / 20);
  EXPECT_GT(wrapped_back, 0u);
}

// 65,535 sections in pairs on one VA range, the second of each pair on
// raw data of its own: the case a per-call walk made quadratic. Each
// answer is checked against the pair it must come from.
TEST(ImageMapIndex, PairedSectionsAtTheLimit) {
  std::vector<TestSection> table;
  for (uint32_t i = 0; i < 65535; ++i) {
    const uint32_t pair = i / 2;
    table.emplace_back(0x10, 0x1000 + pair * 0x10, 0x10,
                       0x200000 + pair * 0x10 + (i % 2) * 0x100000);
  }
  const ImageMap map = Load(BuildPe(0x400000, table));
  ASSERT_EQ(map.sections_read, 65535u);
  for (uint32_t pair = 0; pair < 32768; pair += 97) {
    const uint32_t va = 0x401000 + pair * 0x10 + 3;
    const VirtualAddressLookup v = LookUpVirtualAddress(map, va);
    ASSERT_EQ(v.section, &map.sections[pair * 2]);
    EXPECT_EQ(v.offset, 0x200000u + pair * 0x10 + 3);
    const FileOffsetLookup first = LookUpFileOffset(map, 0x200000 + pair * 0x10 + 3);
    EXPECT_EQ(first.section, &map.sections[pair * 2]);
    EXPECT_EQ(first.va, va);
    if (pair * 2 + 1 >= 65535) continue;
    // The twin's raw data: its VA is the first's, so no VA leads there.
    const FileOffsetLookup twin = LookUpFileOffset(map, 0x300000 + pair * 0x10 + 3);
    EXPECT_EQ(twin.section, nullptr);
    EXPECT_EQ(twin.raw, &map.sections[pair * 2 + 1]);
  }
}

// The index is built once for maps of equal records, however they are
// read, and each map still answers with its own image base; records that
// differ in one byte get their own index, and answers of their own.
TEST(LoadImageMap, EqualTablesShareOneIndex) {
  const std::vector<TestSection> table = {{0x1000, 0x1000, 0x1000, 0x400},
                                          {0x800, 0x2000, 0x800, 0x1400}};
  const ImageMap first = Load(BuildPe(0x400000, table));
  const ImageMap rebased = Load(BuildPe(0x10000000, table, 0x3000));
  EXPECT_EQ(rebased.index, first.index);
  EXPECT_EQ(rebased.sections, first.sections);
  EXPECT_EQ(VirtualToFileOffset(first, 0x401010), 0x410u);
  EXPECT_EQ(VirtualToFileOffset(rebased, 0x10001010), 0x410u);
  EXPECT_EQ(VirtualToFileOffset(rebased, 0x401010), std::nullopt);
  EXPECT_EQ(LookUpFileOffset(rebased, 0x1410).va, 0x10002010u);
  EXPECT_EQ(LookUpFileOffset(first, 0x1410).va, 0x402010u);

  std::string image = BuildPe(0x400000, table);
  MemoryFile file(&image);
  RelocationTable relocations;
  ImageMap read_for_relocations;
  ASSERT_EQ(ReadRelocations(file, &relocations, &read_for_relocations),
            ReadRelocationsResult::kRead);
  EXPECT_EQ(read_for_relocations.index, first.index);

  std::vector<TestSection> moved = table;
  moved[1].pointer_to_raw_data = 0x1600;
  const ImageMap other = Load(BuildPe(0x400000, moved));
  EXPECT_NE(other.index, first.index);
  EXPECT_EQ(VirtualToFileOffset(other, 0x402010), 0x1610u);
  EXPECT_EQ(VirtualToFileOffset(first, 0x402010), 0x1410u);
  // Two tables read in turns keep an index each.
  EXPECT_EQ(Load(BuildPe(0x400000, table)).index, first.index);
  EXPECT_EQ(Load(BuildPe(0x400000, moved)).index, other.index);
  // Fewer records than before, all of them equal to the first ones.
  const ImageMap fewer = Load(BuildPe(0x400000, {table[0]}));
  EXPECT_NE(fewer.index, first.index);
  EXPECT_EQ(VirtualToFileOffset(fewer, 0x402010), std::nullopt);
}

TEST(LoadImageMap, ReadsBaseAndSections) {
  const ImageMap map = Load(BuildPe(
      0x400000, {{0x1000, 0x1000, 0x1000, 0x400, ".text"},
                 {0x200, 0x2000, 0x180, 0x1400, "12345678"}},
      0x2000));
  EXPECT_EQ(map.image_base, 0x400000u);
  EXPECT_EQ(map.section_count, 2);
  ASSERT_EQ(map.sections_read, 2u);
  EXPECT_EQ(map.sections[0].Name(), ".text");
  EXPECT_EQ(map.sections[1].Name(), "12345678");  // all 8 bytes, no NUL
  EXPECT_EQ(map.sections[1].VirtualSize(), 0x200u);
  EXPECT_EQ(map.sections[1].VirtualAddress(), 0x2000u);
  EXPECT_EQ(map.sections[1].SizeOfRawData(), 0x180u);
  EXPECT_EQ(map.sections[1].PointerToRawData(), 0x1400u);
}

TEST(LoadImageMap, HostileHeaders) {
  struct Case {
    const char* name;
    std::string image;
    uint32_t image_base;
    uint16_t section_count;
    size_t sections_read;
  };
  std::string short_file(60, '\x11');  // e_lfanew missing: NT read from 0
  std::string negative = BuildPe(0x400000, {{1, 1, 1, 1}});
  PutLe(&negative, 60, 0xFFFFFFFC, 4);
  std::string huge_lfanew = BuildPe(0x400000, {});
  PutLe(&huge_lfanew, 60, 0x7FFFFFFF, 4);
  std::string big_count = BuildPe(0x400000, {{1, 1, 1, 1}, {2, 2, 2, 2}}, 0, 0x80, 65535);
  big_count.resize(big_count.size() - 10);  // the second record is cut short
  const Case cases[] = {
      {"empty file", "", 0, 0, 0},
      {"60 bytes", short_file, 0x11111111, 0x1111, 0},
      {"negative e_lfanew", negative, 0, 0, 0},
      {"e_lfanew past the end", huge_lfanew, 0, 0, 0},
      {"more sections declared than held", big_count, 0x400000, 65535, 1},
      {"all 0xFF", std::string(4096, '\xFF'), 0, 0, 0},
  };
  for (const Case& c : cases) {
    const ImageMap map = Load(c.image);
    EXPECT_EQ(map.image_base, c.image_base) << c.name;
    EXPECT_EQ(map.section_count, c.section_count) << c.name;
    EXPECT_EQ(map.sections_read, c.sections_read) << c.name;
  }
}

TEST(VirtualToFileOffset, Table) {
  const ImageMap map = Load(BuildPe(
      0x400000,
      {// .rdata starts where .text ends; .later overlaps .rdata and comes
       // later, so it never wins there; .empty has raw data but no size.
       {0x1000, 0x1000, 0x1000, 0x400, ".text"},
       {0x800, 0x2000, 0x800, 0x1400, ".rdata"},
       {0x1000, 0x2000, 0x1000, 0x9000, ".later"},
       {0, 0x5000, 0x200, 0x7000, ".empty"},
       // Uninitialised data: no bytes in the file at all.
       {0x24DE0, 0x16000, 0, 0, ".bss"},
       // Initialised for 0x200 bytes, zero-filled up to 0x1000.
       {0x1000, 0x6000, 0x200, 0xA000, ".data"},
       // Raw data padded past the section's size.
       {0x100, 0x7000, 0x200, 0xB000, ".padded"},
       // A zero-filled tail that a later section's bytes overlap.
       {0x2000, 0x8000, 0x200, 0xC000, ".tail"},
       {0x1000, 0x9000, 0x1000, 0xD000, ".over"}},
      0x3000));
  struct Case {
    const char* name;
    uint32_t va;
    std::optional<uint64_t> offset;
    std::string uninitialised;  // the section named when none holds it
  } cases[] = {
      {"in the first section", 0x401010, 0x410, ""},
      {"first byte of a section", 0x401000, 0x400, ""},
      {"in the headers", 0x400100, std::nullopt, ""},
      {"end of .text is .rdata", 0x402000, 0x1400, ""},
      {"overlap: the first in the table wins", 0x4027FF, 0x1BFF, ""},
      {"past .rdata, inside .later", 0x402800, 0x9800, ""},
      {"a section of size 0 holds nothing", 0x405000, std::nullopt, ""},
      {"below the image base wraps", 0x1000, std::nullopt, ""},
      {"SizeOfRawData 0: held by none, even at PointerToRawData 0", 0x416020,
       std::nullopt, ".bss"},
      {"SizeOfRawData 0: not even its first byte", 0x416000, std::nullopt, ".bss"},
      {"the last byte of raw data is held", 0x4061FF, 0xA1FF, ""},
      {"past SizeOfRawData, inside VirtualSize", 0x406200, std::nullopt, ".data"},
      {"the last byte of VirtualSize past the raw data", 0x406FFF, std::nullopt, ".data"},
      {"SizeOfRawData over VirtualSize: inside both", 0x4070FF, 0xB0FF, ""},
      {"SizeOfRawData over VirtualSize: VirtualSize still bounds it", 0x407100,
       std::nullopt, ""},
      {"a zero-filled tail under a later section with bytes: the later holds it",
       0x409010, 0xD010, ""},
      {"a zero-filled tail no later section covers", 0x408300, std::nullopt, ".tail"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VirtualToFileOffset(map, c.va), c.offset) << c.name;
    const VirtualAddressLookup found = LookUpVirtualAddress(map, c.va);
    EXPECT_EQ(found.offset, c.offset) << c.name;
    EXPECT_EQ(found.uninitialised ? found.uninitialised->Name() : "", c.uninitialised)
        << c.name;
  }
}

// The inverse on the same table: every offset a VA leads to gives that VA
// back, and no other offset gives one.
TEST(LookUpFileOffset, Table) {
  const ImageMap map = Load(BuildPe(
      0x400000,
      {{0x1000, 0x1000, 0x1000, 0x400, ".text"},
       {0x800, 0x2000, 0x800, 0x1400, ".rdata"},
       {0x1000, 0x2000, 0x1000, 0x9000, ".later"},
       {0, 0x5000, 0x200, 0x7000, ".empty"},
       {0x24DE0, 0x16000, 0, 0, ".bss"},
       {0x1000, 0x6000, 0x200, 0xA000, ".data"},
       {0x100, 0x7000, 0x200, 0xB000, ".padded"},
       {0x2000, 0x8000, 0x200, 0xC000, ".tail"},
       {0x1000, 0x9000, 0x1000, 0xD000, ".over"}},
      0x3000));
  struct Case {
    const char* name;
    uint64_t offset;
    std::string section;  // empty: no VA leads there
    uint32_t va;
    std::string raw;  // the section whose raw data takes it in
  } cases[] = {
      {"in the headers", 0x100, "", 0, ""},
      {"first byte of .text", 0x400, ".text", 0x401000, ".text"},
      {"inside .text", 0x410, ".text", 0x401010, ".text"},
      {"last byte of .text", 0x13FF, ".text", 0x401FFF, ".text"},
      {"first byte of .rdata", 0x1400, ".rdata", 0x402000, ".rdata"},
      {"raw data whose VA an earlier section takes", 0x9000, "", 0, ".later"},
      {"the same section's raw data past the earlier one", 0x9800, ".later", 0x402800,
       ".later"},
      {"a section of size 0 leads nowhere", 0x7000, "", 0, ".empty"},
      {"the last byte of raw data inside VirtualSize", 0xA1FF, ".data", 0x4061FF, ".data"},
      {"padding past VirtualSize", 0xB100, "", 0, ".padded"},
      {"the last byte inside VirtualSize", 0xB0FF, ".padded", 0x4070FF, ".padded"},
      {"raw data of a section with a zero-filled tail", 0xC1FF, ".tail", 0x4081FF, ".tail"},
      {"raw data under another section's zero-filled tail", 0xD010, ".over", 0x409010, ".over"},
      {"the overlay", 0xE000, "", 0, ""},
  };
  for (const auto& c : cases) {
    const FileOffsetLookup found = LookUpFileOffset(map, c.offset);
    EXPECT_EQ(found.section ? found.section->Name() : "", c.section) << c.name;
    EXPECT_EQ(found.raw ? found.raw->Name() : "", c.raw) << c.name;
    if (!found.section) continue;
    EXPECT_EQ(found.va, c.va) << c.name;
    EXPECT_EQ(VirtualToFileOffset(map, found.va), c.offset) << c.name;
  }
}

TEST(LookUpFileOffset, SharedAndShadowedRawData) {
  // Two sections on the same raw data: the first in the table names it.
  const ImageMap shared = Load(BuildPe(0x400000, {{0x100, 0x1000, 0x100, 0x400, "a"},
                                                  {0x100, 0x5000, 0x100, 0x400, "b"}}));
  FileOffsetLookup found = LookUpFileOffset(shared, 0x410);
  ASSERT_NE(found.section, nullptr);
  EXPECT_EQ(found.section->Name(), "a");
  EXPECT_EQ(found.va, 0x401010u);
  // The raw data's first section gives a VA that an earlier one takes; a
  // later one on the same bytes gives one that leads back.
  const ImageMap shadowed = Load(BuildPe(0x400000, {{0x100, 0x1000, 0x100, 0x400, "a"},
                                                    {0x100, 0x1000, 0x100, 0x800, "b"},
                                                    {0x100, 0x3000, 0x100, 0x800, "c"}}));
  found = LookUpFileOffset(shadowed, 0x810);
  ASSERT_NE(found.section, nullptr);
  EXPECT_EQ(found.section->Name(), "c");
  EXPECT_EQ(found.raw->Name(), "b");
  EXPECT_EQ(found.va, 0x403010u);
  // A section whose range wraps past 2^32 holds nothing, so its bytes have
  // no VA; nor has any offset a map with no sections.
  EXPECT_EQ(LookUpFileOffset(Load(BuildPe(0, {{0x2000, 0xFFFFF000, 0x2000, 0x400}})), 0xC00)
                .section,
            nullptr);
  EXPECT_EQ(LookUpFileOffset(Load(BuildPe(0x400000, {})), 0x10).raw, nullptr);
}

TEST(VirtualToFileOffset, EdgeTables) {
  EXPECT_EQ(VirtualToFileOffset(Load(BuildPe(0x400000, {})), 0x400000),
            std::nullopt);
  // VirtualAddress + VirtualSize wraps past 2^32: the section holds nothing.
  EXPECT_EQ(VirtualToFileOffset(Load(BuildPe(0, {{0x2000, 0xFFFFF000, 0x2000, 0x400}})),
                                0xFFFFF800),
            std::nullopt);
  // PointerToRawData plus the distance passes 2^32 and is kept exactly.
  EXPECT_EQ(VirtualToFileOffset(Load(BuildPe(0, {{0x1000, 0x1000, 0x1000, 0xFFFFFF00}})),
                                0x1200),
            uint64_t{0x100000100});
  // Below the image base the relative address wraps and can hit a section.
  EXPECT_EQ(VirtualToFileOffset(Load(BuildPe(0x10, {{0x8, 0xFFFFFFF0, 0x8, 0x400}})),
                                0x0),
            uint64_t{0x400});
}

}  // namespace
}  // namespace kestrel
