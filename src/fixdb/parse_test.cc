#include "fixdb/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel {
namespace {

struct HexCase {
  const char* name;
  std::u16string text;
  size_t position;
  uint32_t value;
  size_t end;
};

TEST(ParseHexNumber, Table) {
  const HexCase cases[] = {
      {"plain", u"1A2b", 0, 0x1A2B, 4},
      {"stops at non-digit", u"74 0C", 0, 0x74, 2},
      {"from a position", u"74 0C", 2, 0x0C, 5},
      {"leading white space", u" \t\n\v\f\r\u00A0FF", 0, 0xFF, 9},
      {"plus sign", u"+10", 0, 0x10, 3},
      {"minus negates mod 2^32", u"-1", 0, 0xFFFFFFFF, 2},
      {"minus of zero", u"-0", 0, 0, 2},
      {"0x prefix", u"0x1F", 0, 0x1F, 4},
      {"0X prefix", u"0X1F", 0, 0x1F, 4},
      {"sign, space and prefix", u"  -0x10", 0, 0xFFFFFFF0, 7},
      {"saturates", u"123456789", 0, 0xFFFFFFFF, 9},
      {"saturated digits still taken", u"FFFFFFFFFFFF,", 0, 0xFFFFFFFF, 12},
      {"leading zeros do not count", u"00000000FFFFFFFF", 0, 0xFFFFFFFF, 16},
      {"eight leading zeros then a value", u"000000000041A2B0", 0, 0x41A2B0, 16},
      {"no digit: end is the start", u"  -xyz", 0, 0, 0},
      {"prefix without digit", u"0xg", 0, 0, 0},
      {"empty", u"", 0, 0, 0},
      {"position at end", u"12", 2, 0, 2},
      {"sign alone", u"-", 0, 0, 0},
      {"saturate then negate", u"-100000000", 0, 1, 10},
  };
  for (const HexCase& c : cases) {
    const HexScan scan = ParseHexNumber(c.text, c.position);
    EXPECT_EQ(scan.value, c.value) << c.name;
    EXPECT_EQ(scan.end, c.end) << c.name;
  }
}

struct PatternCase {
  const char* name;
  std::u16string text;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Bytes(const BytePattern& p) {
  return std::vector<uint8_t>(p.bytes, p.bytes + p.length);
}

std::u16string TwoDigitBytes(size_t count, char16_t separator) {
  std::u16string text;
  for (size_t i = 0; i < count; ++i) {
    if (i) text += separator;
    text += u"A";
    text += static_cast<char16_t>(u'0' + i % 10);
  }
  return text;
}

TEST(ParseBytePattern, Table) {
  std::vector<uint8_t> thirty_two;
  for (size_t i = 0; i < 32; ++i) thirty_two.push_back(static_cast<uint8_t>(0xA0 + i % 10));
  const PatternCase cases[] = {
      {"spaces", u"74 0C", {0x74, 0x0C}},
      {"comma", u"EB,0C", {0xEB, 0x0C}},
      {"one number keeps its low byte", u"EB0C", {0x0C}},
      {"single digits", u"1 2 3", {1, 2, 3}},
      {"doubled comma gives 00", u"EB,,0C", {0xEB, 0x00, 0x0C}},
      {"doubled space is white space", u"EB  0C", {0xEB, 0x0C}},
      {"trailing separator gives 00", u"EB 0C,", {0xEB, 0x0C, 0x00}},
      {"empty gives one 00", u"", {0x00}},
      {"exactly 95: 32 bytes", TwoDigitBytes(32, u' '), thirty_two},
      {"exactly 32 single digits", u"1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1",
       std::vector<uint8_t>(32, 1)},
      {"each non-digit starts a new 00 byte", u"zz", {0x00, 0x00, 0x00}},
      {"sign and prefix taken into the number", u"-1,0x7F", {0xFF, 0x7F}},
  };
  for (const PatternCase& c : cases) {
    const auto pattern = ParseBytePattern(c.text);
    ASSERT_TRUE(pattern.has_value()) << c.name;
    EXPECT_EQ(Bytes(*pattern), c.bytes) << c.name;
  }
}

// A list cut short would check or write other bytes than its author
// wrote: over 32 bytes, or over 95 characters even when its bytes would
// fit, the entry is invalid.
TEST(ParseBytePattern, MoreThan32BytesOr95CharactersIsRefused) {
  const std::u16string texts[] = {
      u"1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1",
      std::u16string(95, u','),  // 96 bytes of 00
      std::u16string(33, u','),
      TwoDigitBytes(32, u' ') + u" ",  // 96 characters, 32 bytes and a 00
      u"74" + std::u16string(94, u' '),  // 96 characters, one byte
      std::u16string(127, u'1'),  // as long as a run reads a value
  };
  for (const auto& text : texts)
    EXPECT_FALSE(ParseBytePattern(text).has_value()) << text.size();
}

// Where each number of a list starts and whether it has digits: what a
// checker reports about doubled separators and numbers wider than a byte.
TEST(ForEachByteListItem, ItemsAsTheParserTakesThem) {
  struct Item {
    size_t begin;
    uint32_t value;
    bool digits;
    bool operator==(const Item&) const = default;
  };
  const struct {
    const char* name;
    std::u16string text;
    std::vector<Item> items;
  } cases[] = {
      {"two bytes", u"74 0C", {{0, 0x74, true}, {3, 0x0C, true}}},
      {"doubled comma: an item with no digits", u"EB,,0C",
       {{0, 0xEB, true}, {3, 0, false}, {4, 0x0C, true}}},
      {"trailing separator", u"EB,", {{0, 0xEB, true}, {3, 0, false}}},
      {"wide number", u"EB0C", {{0, 0xEB0C, true}}},
      {"empty text: one item", u"", {{0, 0, false}}},
      {"over 95 characters: none", std::u16string(96, u'1'), {}},
  };
  for (const auto& c : cases) {
    std::vector<Item> items;
    ForEachByteListItem(c.text, [&](const ByteListItem& item) {
      items.push_back({item.begin, item.scan.value, item.scan.end > item.begin});
      return true;
    });
    EXPECT_EQ(items, c.items) << c.name;
  }
  size_t calls = 0;
  ForEachByteListItem(u"1 2 3", [&](const ByteListItem&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2u) << "stops when told";
}

struct AddressCase {
  const char* name;
  std::u16string text;
  AddressKind kind;
  uint32_t value;
};

TEST(ParseFixAddress, Table) {
  const AddressCase cases[] = {
      {"V tag is virtual", u"VA:0041A2B0", AddressKind::kVirtual, 0x41A2B0},
      {"other tag is a file offset", u"FA:0001F3C0", AddressKind::kFile, 0x1F3C0},
      {"lower-case v is a file offset", u"va:00000010", AddressKind::kFile, 0x10},
      {"only the first tag character counts", u"Vxx12", AddressKind::kVirtual, 0x12},
      {"number past FFFFFFFF", u"VA:123456789AB", AddressKind::kVirtual, 0xFFFFFFFF},
      {"twelve digits, eight leading zeros", u"FA:000000001234", AddressKind::kFile, 0x1234},
      {"trailing H ignored", u"VA:00401000H", AddressKind::kVirtual, 0x401000},
      {"0x after the tag", u"VA:0x401000", AddressKind::kVirtual, 0x401000},
      {"white space after the tag", u"VA: 401000", AddressKind::kVirtual, 0x401000},
      {"tag only: offset 0", u"FA:", AddressKind::kFile, 0},
      {"no digits: offset 0", u"FA:zz", AddressKind::kFile, 0},
  };
  for (const AddressCase& c : cases) {
    const auto address = ParseFixAddress(c.text);
    ASSERT_TRUE(address.has_value()) << c.name;
    EXPECT_EQ(address->kind, c.kind) << c.name;
    EXPECT_EQ(address->value, c.value) << c.name;
  }
}

TEST(ParseFixAddress, ShorterThanTagIsInvalid) {
  for (const std::u16string text : {u"", u"V", u"VA"})
    EXPECT_FALSE(ParseFixAddress(text).has_value()) << text.size();
}

}  // namespace
}  // namespace kestrel
