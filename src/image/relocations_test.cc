// The base relocation table: what each entry type rewrites, and every
// malformed table's outcome, on small images built byte by byte.
#include "image/relocations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"

namespace kestrel {
namespace {

using testing::BuildPe;
using testing::PutLe;
using testing::TestSection;

constexpr uint32_t kNt = 0x80;
constexpr uint32_t kRelocRva = 0x2000;
constexpr uint32_t kRelocAt = 0x600;  // its file offset

struct Image {
  std::string bytes;
  bool pe32_plus = false;
  uint32_t Optional() const { return kNt + 24; }
};

// A PE32 (or PE32+) image with .text at RVA 1000 and .reloc at RVA 2000
// (file 600, 0x200 bytes), whose table holds `table` and declares
// `declared` bytes (its length when 0).
Image WithTable(const std::string& table, uint32_t declared = 0, bool pe32_plus = false,
                uint16_t characteristics = 0x0102, uint16_t dll_characteristics = 0x40) {
  Image image;
  image.pe32_plus = pe32_plus;
  image.bytes = BuildPe(0x400000, {TestSection(0x200, 0x1000, 0x200, 0x400, ".text"),
                                   TestSection(0x200, kRelocRva, 0x200, kRelocAt, ".reloc")},
                        0x800);
  const uint32_t opt = image.Optional();
  PutLe(&image.bytes, kNt + 22, characteristics, 2);
  PutLe(&image.bytes, kNt + 20, pe32_plus ? 240 : 224, 2);
  PutLe(&image.bytes, opt, pe32_plus ? 0x20B : 0x10B, 2);
  if (pe32_plus) {
    PutLe(&image.bytes, opt + 24, 0x180000000ull, 8);
    // PE32+ headers are 16 bytes longer: the section table moves with them.
    const std::string sections = image.bytes.substr(kNt + 248, 80);
    PutLe(&image.bytes, kNt + 248, 0, 8);
    image.bytes.replace(kNt + 264, 80, sections);
  }
  PutLe(&image.bytes, opt + 70, dll_characteristics, 2);
  const uint32_t count_at = pe32_plus ? 108 : 92, dirs = pe32_plus ? 112 : 96;
  PutLe(&image.bytes, opt + count_at, 16, 4);
  PutLe(&image.bytes, opt + dirs + 5 * 8, kRelocRva, 4);
  PutLe(&image.bytes, opt + dirs + 5 * 8 + 4, declared ? declared : table.size(), 4);
  image.bytes.replace(kRelocAt, table.size(), table);
  return image;
}

// One block: page, BlockSize (its true size unless given), entries.
std::string Block(uint32_t page, const std::vector<uint16_t>& entries, int64_t block_size = -1) {
  std::string block;
  PutLe(&block, 0, page, 4);
  PutLe(&block, 4, block_size >= 0 ? static_cast<uint64_t>(block_size) : 8 + 2 * entries.size(), 4);
  for (size_t i = 0; i < entries.size(); ++i) PutLe(&block, 8 + 2 * i, entries[i], 2);
  return block;
}

RelocationTable Read(Image image) {
  MemoryFile file(&image.bytes);
  ImageMap map;
  RelocationTable table;
  EXPECT_EQ(ReadRelocations(file, &table, &map), ReadRelocationsResult::kRead);
  return table;
}

// "HIGHLOW@1012/4" for each relocation, "?type@1014" for each doubt.
std::string Shown(const RelocationTable& table) {
  std::string shown;
  auto hex = [](uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return std::string(text);
  };
  for (const Relocation& r : table.relocations) {
    std::u16string name = RelocationTypeName(r.type);
    // Appended piece by piece: gcc 12 takes "?" + text for an overlapping copy.
    shown.append(name.begin(), name.end());
    shown += "@";
    shown += hex(r.rva);
    shown += "/";
    shown += std::to_string(r.size);
    shown += " ";
  }
  for (const UnknownRelocation& u : table.unknown) {
    shown += "?";
    shown += std::to_string(static_cast<int>(u.why));
    shown += "@";
    shown += hex(u.rva_begin);
    shown += " ";
  }
  return shown;
}

TEST(Relocations, EntryTypesAndTheirWidths) {
  const struct {
    const char* name;
    std::string table;
    bool pe32_plus;
    std::string expected;
  } cases[] = {
      {"HIGHLOW rewrites 4 bytes; ABSOLUTE is padding",
       Block(0x1000, {0x3012, 0x0000}), false, "HIGHLOW@1012/4 "},
      {"HIGH and LOW rewrite 2", Block(0x1000, {0x1010, 0x2020}), false,
       "HIGH@1010/2 LOW@1020/2 "},
      {"HIGHADJ's next entry is its parameter, not a relocation",
       Block(0x1000, {0x4010, 0x3FFF, 0x3020}), false, "HIGHADJ@1010/2 HIGHLOW@1020/4 "},
      {"DIR64 rewrites 8 in PE32+", Block(0x1000, {0xA008}), true, "DIR64@1008/8 "},
      {"sorted by RVA across blocks", Block(0x1100, {0x3000}) + Block(0x1000, {0x3004}), false,
       "HIGHLOW@1004/4 HIGHLOW@1100/4 "},
      // The loader writes where the entry says, across its page or past a
      // section's raw end: the bytes named are relocated all the same.
      {"a target crossing its page", Block(0x1000, {0x3FFE}), false, "HIGHLOW@1ffe/4 "},
      {"a target past .text's raw end", Block(0x1000, {0x31FE}), false, "HIGHLOW@11fe/4 "},
      // Of no known effect: in doubt, never skipped (kUnknownType = 5,
      // kDir64InPe32 = 6, kHighAdjWithoutParameter = 7).
      {"a type with no known effect", Block(0x1000, {0x5010, 0x3020}), false,
       "HIGHLOW@1020/4 ?5@1010 "},
      {"DIR64 in PE32", Block(0x1000, {0xA008}), false, "?6@1008 "},
      {"HIGHADJ last in its block", Block(0x1000, {0x4010}) + Block(0x1100, {0x3000}), false,
       "HIGHLOW@1100/4 ?7@1010 "},
  };
  for (const auto& c : cases) {
    const RelocationTable table = Read(WithTable(c.table, 0, c.pe32_plus));
    EXPECT_EQ(Shown(table), c.expected) << c.name;
    EXPECT_FALSE(table.unreadable_rest) << c.name;
  }
}

TEST(Relocations, MalformedTablesStopWhereTheyCannotBeRead) {
  const std::string good = Block(0x1000, {0x3010});
  const struct {
    const char* name;
    std::string table;
    uint32_t declared;
    RelocationProblem why;
    uint64_t at;  // the file offset the rest is unreadable from
  } cases[] = {
      {"BlockSize 0", good + Block(0x1000, {}, 0), 0, RelocationProblem::kBlockTooSmall,
       kRelocAt + 10},
      {"BlockSize under 8", good + Block(0x1000, {}, 6), 0, RelocationProblem::kBlockTooSmall,
       kRelocAt + 10},
      {"BlockSize odd", good + Block(0x1000, {0x3000}, 9), 0, RelocationProblem::kBlockOdd,
       kRelocAt + 10},
      {"BlockSize past the table", good + Block(0x1000, {0x3000}, 12), 0,
       RelocationProblem::kBlockPastTable, kRelocAt + 10},
      {"a block header cut by the table's end", good + std::string("\x00\x10", 2), 0,
       RelocationProblem::kBlockPastTable, kRelocAt + 10},
      // .reloc holds 0x200 bytes of file (the second block, padding, fills
      // them): a table declared longer runs out there.
      {"a table longer than its section's file bytes", good + Block(0x1000, {}, 0x1F6), 0x400,
       RelocationProblem::kTableNotInFile, kRelocAt + 0x200},
  };
  for (const auto& c : cases) {
    const RelocationTable table = Read(WithTable(c.table, c.declared));
    EXPECT_EQ(Shown(table), "HIGHLOW@1010/4 ") << c.name;
    ASSERT_TRUE(table.unreadable_rest) << c.name;
    EXPECT_EQ(table.unreadable_rest->why, c.why) << c.name;
    EXPECT_EQ(table.unreadable_rest->at, c.at) << c.name;
  }
}

TEST(Relocations, TableOutsideTheFile) {
  // At an RVA no section holds; and with .reloc's raw data past the end of
  // a cut file: never a read outside it.
  Image nowhere = WithTable(Block(0x1000, {0x3010}));
  PutLe(&nowhere.bytes, nowhere.Optional() + 96 + 40, 0x9000, 4);
  const RelocationTable unmapped = Read(nowhere);
  ASSERT_TRUE(unmapped.unreadable_rest);
  EXPECT_EQ(unmapped.unreadable_rest->why, RelocationProblem::kTableInNoSection);

  Image cut = WithTable(Block(0x1000, {0x3010, 0x3020}));
  cut.bytes.resize(kRelocAt + 10);
  const RelocationTable short_file = Read(cut);
  EXPECT_EQ(Shown(short_file), "");
  ASSERT_TRUE(short_file.unreadable_rest);
  EXPECT_EQ(short_file.unreadable_rest->why, RelocationProblem::kTableNotInFile);
}

TEST(Relocations, HeaderFlags) {
  const std::string table = Block(0x1000, {0x3010});
  const RelocationTable exe = Read(WithTable(table, 0, false, 0x0102, 0));
  EXPECT_FALSE(exe.Movable());
  EXPECT_EQ(exe.image_base, 0x400000u);
  EXPECT_TRUE(Read(WithTable(table, 0, false, 0x0102, 0x40)).dynamic_base);
  EXPECT_TRUE(Read(WithTable(table, 0, false, 0x2102, 0)).Movable());  // a DLL
  // Stripped, and a table all the same: both are kept, for the checker to
  // say which it believes.
  const RelocationTable stripped = Read(WithTable(table, 0, false, 0x0103, 0));
  EXPECT_TRUE(stripped.relocs_stripped);
  EXPECT_EQ(Shown(stripped), "HIGHLOW@1010/4 ");
  const RelocationTable plus = Read(WithTable(table, 0, true));
  EXPECT_TRUE(plus.pe32_plus);
  EXPECT_EQ(plus.image_base, 0x180000000ull);
  EXPECT_EQ(Shown(plus), "HIGHLOW@1010/4 ");

  Image none = WithTable("");
  const RelocationTable empty = Read(none);
  EXPECT_FALSE(empty.HasTable());
  EXPECT_FALSE(empty.unreadable_rest);
}

TEST(Relocations, OverlappingFindsEveryWordMeetingARange) {
  const RelocationTable table =
      Read(WithTable(Block(0x1000, {0x3010, 0x3014, 0x1030, 0x5040})));
  auto rvas = [](const std::vector<Relocation>& found) {
    std::vector<uint64_t> starts;
    for (const Relocation& r : found) starts.push_back(r.rva);
    return starts;
  };
  EXPECT_EQ(rvas(table.Overlapping(0x1013, 0x1014)), (std::vector<uint64_t>{0x1010}));
  EXPECT_EQ(rvas(table.Overlapping(0x1012, 0x1016)), (std::vector<uint64_t>{0x1010, 0x1014}));
  EXPECT_EQ(rvas(table.Overlapping(0x1018, 0x1030)), (std::vector<uint64_t>{}));
  EXPECT_EQ(rvas(table.Overlapping(0x1031, 0x1032)), (std::vector<uint64_t>{0x1030}));
  EXPECT_EQ(rvas(table.Overlapping(0x1032, 0x1040)), (std::vector<uint64_t>{}));
  EXPECT_EQ(table.UnknownIn(0x1047, 0x1048).size(), 1u);  // 8 bytes in doubt
  EXPECT_EQ(table.UnknownIn(0x1048, 0x1050).size(), 0u);
}

}  // namespace
}  // namespace kestrel
