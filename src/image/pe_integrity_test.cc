// The CheckSum sum on tables worked by hand, its pieces and exchanged
// bytes against a whole recount, and the headers that locate the CheckSum
// and the certificate table.
#include "image/pe_integrity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"

namespace kestrel {
namespace {

using testing::BuildPe;
using testing::PutLe;

uint32_t Checksum(const std::string& bytes, uint64_t skip) {
  std::string copy = bytes;
  MemoryFile file(&copy);
  return ComputePeChecksum(file, skip);
}

TEST(PeChecksum, Table) {
  const struct {
    const char* name;
    std::string bytes;
    uint64_t skip;
    uint32_t expected;
  } cases[] = {
      {"empty", "", 100, 0},
      {"one byte: a word with a zero high byte, plus the length", "\x01", 100, 0x1 + 1},
      {"low byte first", "\x01\x02", 100, 0x0201 + 2},
      {"an odd last byte is a low byte", "\x01\x02\x03", 100, 0x0201 + 0x0003 + 3},
      {"a carry comes round", std::string("\xFF\xFF\x01\x00", 4), 100, 0x0001 + 4},
      {"all ones stay all ones", "\xFF\xFF\xFF\xFF", 100, 0xFFFF + 4},
      // 3412 + F0DE + 2211 = 14701, folded 4702.
      {"the CheckSum field is left out", "\x12\x34\x56\x78\x9A\xBC\xDE\xF0\x11\x22", 2,
       0x4702 + 10},
      {"a field at an odd offset", "\x01\x02\x03\x04\x05\x06", 1, 0x0001 + 0x0600 + 6},
      {"a field past the end leaves everything in", "\x01\x02", 1000, 0x0201 + 2},
      {"a field cut by the end", "\x01\x02\x03", 2, 0x0201 + 3},
  };
  for (const auto& c : cases) EXPECT_EQ(Checksum(c.bytes, c.skip), c.expected) << c.name;
}

TEST(PeChecksum, PiecesAndChangedBytesGiveTheWholeCount) {
  std::string bytes(4099, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  const uint64_t skip = 0xD9;
  const uint32_t whole = Checksum(bytes, skip);
  for (size_t step : {1u, 2u, 3u, 7u, 1000u}) {
    PeChecksum sum(skip);
    for (size_t at = 0; at < bytes.size(); at += step) {
      const size_t n = std::min(step, bytes.size() - at);
      sum.Add(at, reinterpret_cast<const uint8_t*>(bytes.data() + at), n);
    }
    EXPECT_EQ(sum.Value(bytes.size()), whole) << "pieces of " << step;
  }
  // Exchanging bytes, in the field, next to it and elsewhere, matches
  // counting the changed file again.
  PeChecksum sum(skip);
  sum.Add(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::string changed = bytes;
  for (uint64_t at : {uint64_t{0}, uint64_t{0xD8}, skip, skip + 3, skip + 4, uint64_t{4098}}) {
    const auto before = static_cast<uint8_t>(changed[at]);
    const auto after = static_cast<uint8_t>(before ^ 0xA5);
    sum.Change(at, before, after);
    changed[at] = static_cast<char>(after);
    EXPECT_EQ(sum.Value(changed.size()), Checksum(changed, skip)) << "byte " << at;
  }
  EXPECT_NE(Checksum(changed, skip), whole);
}

// An image whose optional header has `directories` entries, with the
// certificate table entry set when there is one.
std::string Image(uint16_t magic, uint32_t directories, uint32_t cert_offset,
                  uint32_t cert_size) {
  std::string image = BuildPe(0x400000, {});
  const size_t optional = 0x80 + 24;
  PutLe(&image, optional, magic, 2);
  PutLe(&image, optional + 64, 0x0001A2B3, 4);
  const size_t count_at = magic == 0x20B ? 108 : 92;
  const size_t entry_at = (magic == 0x20B ? 112 : 96) + 4 * 8;
  PutLe(&image, optional + count_at, directories, 4);
  PutLe(&image, optional + entry_at, cert_offset, 4);
  PutLe(&image, optional + entry_at + 4, cert_size, 4);
  image.resize(0x400);
  return image;
}

TEST(ReadPeIntegrity, Headers) {
  const struct {
    const char* name;
    std::string image;
    bool pe;
    std::optional<uint64_t> entry_at;
    bool is_signed;
  } cases[] = {
      {"PE32, signed", Image(0x10B, 16, 0x600, 0x5B0), true, 0x80 + 24 + 128, true},
      {"PE32, unsigned", Image(0x10B, 16, 0, 0), true, 0x80 + 24 + 128, false},
      {"a size alone is a signature entry", Image(0x10B, 16, 0, 8), true, 0x80 + 24 + 128, true},
      {"PE32+", Image(0x20B, 16, 0x600, 0x10), true, 0x80 + 24 + 144, true},
      {"four directories: no certificate entry", Image(0x10B, 4, 0x600, 0x10), true,
       std::nullopt, false},
      {"an unknown magic: the CheckSum only", Image(0x107, 16, 0x600, 0x10), true, std::nullopt,
       false},
      {"no MZ", "ZM" + Image(0x10B, 16, 0, 0).substr(2), false, std::nullopt, false},
      {"no PE signature", [] {
         std::string image = Image(0x10B, 16, 0, 0);
         image[0x80] = 'X';
         return image;
       }(), false, std::nullopt, false},
      {"cut before the CheckSum", Image(0x10B, 16, 0, 0).substr(0, 0x80 + 24 + 66), false,
       std::nullopt, false},
      {"an empty file", "", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::string bytes = c.image;
    MemoryFile file(&bytes);
    const auto pe = ReadPeIntegrity(file);
    ASSERT_EQ(pe.has_value(), c.pe) << c.name;
    if (!pe) continue;
    EXPECT_EQ(pe->checksum_at, 0x80u + 24 + 64) << c.name;
    EXPECT_EQ(pe->checksum, 0x0001A2B3u) << c.name;
    EXPECT_EQ(pe->certificate_entry_at, c.entry_at) << c.name;
    EXPECT_EQ(pe->Signed(), c.is_signed) << c.name;
  }
}

}  // namespace
}  // namespace kestrel
