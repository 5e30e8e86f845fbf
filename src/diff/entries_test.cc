#include "diff/entries.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"

namespace kestrel {
namespace {

using testing::BuildPe;

// .text: VA 0x401000, file 0x200..0x3FF, held to 0x37F (VirtualSize 0x180),
// then padding; .data: VA 0x402000, file 0x400..0x5FF; the overlay after.
std::string Image(uint32_t seed) {
  std::string image = BuildPe(0x400000, {{0x180, 0x1000, 0x200, 0x200, ".text"},
                                         {0x200, 0x2000, 0x200, 0x400, ".data"}});
  const size_t headers = image.size();
  image.resize(0x700);
  std::mt19937 random(seed);
  for (size_t i = headers; i < image.size(); ++i) image[i] = static_cast<char>(random());
  return image;
}

std::vector<PlannedEntry> Plan(const std::string& original, const std::string& patched) {
  MemoryFile file(const_cast<std::string*>(&original));
  ImageMap map;
  EXPECT_EQ(LoadImageMap(file, &map), LoadImageResult::kLoaded);
  return PlanEntries(original, patched, map);
}

std::string Edit(std::string image, size_t at, size_t length) {
  for (size_t i = 0; i < length; ++i) image[at + i] = static_cast<char>(~image[at + i]);
  return image;
}

// What every plan holds to: entries in order, disjoint, 1 to 32 bytes,
// covering exactly the bytes that differ, each a VA exactly where the
// conversion leads back to its offset.
void ExpectWellFormed(const std::string& original, const std::string& patched,
                      const std::vector<PlannedEntry>& entries) {
  MemoryFile file(const_cast<std::string*>(&original));
  ImageMap map;
  LoadImageMap(file, &map);
  std::vector<bool> covered(original.size());
  uint64_t end = 0;
  for (const PlannedEntry& e : entries) {
    EXPECT_GE(e.offset, end);
    EXPECT_GE(e.length, 1u);
    EXPECT_LE(e.length, 32u);
    EXPECT_GE(e.first_change, e.offset);
    EXPECT_LT(e.first_change, e.offset + e.length);
    end = e.offset + e.length;
    for (uint64_t i = e.offset; i < end; ++i) covered[i] = true;
    if (e.va) {
      for (uint32_t i = 0; i < e.length; ++i)
        EXPECT_EQ(VirtualToFileOffset(map, *e.va + i), e.offset + i);
    } else {
      EXPECT_FALSE(LookUpFileOffset(map, e.offset).section);
    }
  }
  for (size_t i = 0; i < original.size(); ++i) {
    if (original[i] != patched[i]) {
      EXPECT_TRUE(covered[i]) << i;
    }
  }
}

TEST(PlanEntries, RunsGapsAndParts) {
  const std::string img = Image(1);
  struct Edit_ {
    size_t at, length;
  };
  struct Case {
    const char* name;
    std::vector<Edit_> edits;
    std::vector<size_t> changed;  // per entry, how many bytes differ
    std::vector<bool> va;         // per entry, whether it is a VA
  } cases[] = {
      {"one byte in .text", {{0x210, 1}}, {1}, {true}},
      {"31 bytes", {{0x210, 31}}, {31}, {true}},
      {"32 bytes", {{0x210, 32}}, {32}, {true}},
      {"33 bytes: split at 32", {{0x210, 33}}, {32, 1}, {true, true}},
      {"70 bytes", {{0x210, 70}}, {32, 32, 6}, {true, true, true}},
      {"a gap of 4 joins", {{0x210, 2}, {0x216, 2}}, {4}, {true}},
      {"a gap of 5 does not", {{0x210, 2}, {0x217, 2}}, {2, 2}, {true, true}},
      {"joined only within 32 bytes", {{0x210, 30}, {0x230, 2}}, {30, 2}, {true, true}},
      {"the last byte .text holds", {{0x37F, 1}}, {1}, {true}},
      {"across the end of what .text holds", {{0x37E, 4}}, {2, 2}, {true, false}},
      {"padding past VirtualSize", {{0x3A0, 3}}, {3}, {false}},
      {"across from .text's raw data to .data's", {{0x3FE, 4}}, {2, 2}, {false, true}},
      {"the headers", {{0x40, 2}}, {2}, {false}},
      {"the last byte of .data", {{0x5FF, 1}}, {1}, {true}},
      {"from .data into the overlay", {{0x5FE, 4}}, {2, 2}, {true, false}},
      {"the overlay's last bytes", {{0x6FE, 2}}, {2}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string patched = img;
    for (const Edit_& e : c.edits) patched = Edit(patched, e.at, e.length);
    const std::vector<PlannedEntry> entries = Plan(img, patched);
    ExpectWellFormed(img, patched, entries);
    ASSERT_EQ(entries.size(), c.changed.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].changed, c.changed[i]) << i;
      EXPECT_EQ(entries[i].va.has_value(), c.va[i]) << i;
      EXPECT_EQ(entries[i].old_count, 1u) << i;
    }
  }
}

// Old grows one byte after, one before, in turn, up to the first window
// that occurs only here.
TEST(PlanEntries, OldGrowsUntilItOccursOnce) {
  std::string img = BuildPe(0x400000, {{0x400, 0x1000, 0x400, 0x200, ".text"}});
  img.resize(0x600);
  img[0x310] = '\x5A';  // the one byte that tells this place from all others
  std::string patched = img;
  patched[0x306] = '\x01';
  const std::vector<PlannedEntry> entries = Plan(img, patched);
  ASSERT_EQ(entries.size(), 1u);
  // Ten bytes after are needed; by then nine were taken before.
  EXPECT_EQ(entries[0].offset, 0x306u - 9);
  EXPECT_EQ(entries[0].length, 20u);
  EXPECT_EQ(entries[0].old_count, 1u);
  EXPECT_EQ(entries[0].va, 0x401106u - 9);

  // Nothing tells it apart within 32 bytes: the widest, and how often.
  std::string flat = BuildPe(0x400000, {{0x400, 0x1000, 0x400, 0x200, ".text"}});
  flat.resize(0x600);
  std::string changed = flat;
  changed[0x400] = '\x01';
  const std::vector<PlannedEntry> wide = Plan(flat, changed);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].length, 32u);
  EXPECT_EQ(wide[0].offset, 0x400u - 15);
  EXPECT_GT(wide[0].old_count, 100u);
}

// Neighbours share the bytes between them; each still occurs only once.
TEST(PlanEntries, NeighboursNeverShareAByte) {
  const std::string img = Image(2);
  for (size_t gap = 5; gap <= 40; ++gap) {
    SCOPED_TRACE(gap);
    const std::string patched = Edit(Edit(img, 0x220, 1), 0x221 + gap, 1);
    const std::vector<PlannedEntry> entries = Plan(img, patched);
    ASSERT_EQ(entries.size(), 2u);
    ExpectWellFormed(img, patched, entries);
    for (const PlannedEntry& e : entries) EXPECT_EQ(e.old_count, 1u);
  }
}

// Changes are found on both sides of the blocks compared at once, at the
// file's first and last bytes; past a ceiling they are only counted.
TEST(PlanEntries, ChangesAcrossCompareBlocks) {
  std::string img = BuildPe(0x400000, {{0x2000, 0x1000, 0x2000, 0x200, ".text"}});
  img.resize(0x2800);
  for (size_t i = 0x200; i < img.size(); ++i) img[i] = static_cast<char>(i * 7 + i / 256);
  std::string patched = img;
  for (size_t i : {size_t{0}, size_t{0xFFE}, size_t{0xFFF}, size_t{0x1000}, size_t{0x1001},
                   size_t{0x2000}, size_t{0x27FF}})
    patched[i] = static_cast<char>(~patched[i]);
  const std::vector<PlannedEntry> entries = Plan(img, patched);
  ExpectWellFormed(img, patched, entries);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].first_change, 0u);
  EXPECT_EQ(entries[1].first_change, 0xFFEu);
  EXPECT_EQ(entries[1].changed, 4u);
  EXPECT_EQ(entries[2].first_change, 0x2000u);
  EXPECT_EQ(entries[3].first_change, 0x27FFu);
  MemoryFile file(&img);
  ImageMap map;
  LoadImageMap(file, &map);
  // Past a ceiling, the entries are counted and none is made.
  uint64_t needed = 0;
  EXPECT_EQ(PlanEntries(img, patched, map, nullptr, 4, &needed).size(), 4u);
  EXPECT_EQ(needed, 4u);
  EXPECT_TRUE(PlanEntries(img, patched, map, nullptr, 3, &needed).empty());
  EXPECT_EQ(needed, 4u);
  EXPECT_TRUE(PlanEntries(img, img, map, nullptr, 3, &needed).empty());
  EXPECT_EQ(needed, 0u);
}

}  // namespace
}  // namespace kestrel
