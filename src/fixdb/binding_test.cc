#include "fixdb/binding.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel {
namespace {

TEST(ParseBindingSize, Table) {
  const struct {
    const char* name;
    std::u16string text;
    std::optional<uint64_t> size;
  } cases[] = {
      {"plain", u"91136", 91136},
      {"zero: an empty file", u"0", 0},
      {"leading zeros", u"0091136", 91136},
      {"2^64 - 1", u"18446744073709551615", UINT64_MAX},
      {"2^64", u"18446744073709551616", std::nullopt},
      {"far past 2^64", u"99999999999999999999", std::nullopt},
      {"a hundred digits", std::u16string(100, u'1'), std::nullopt},
      {"empty", u"", std::nullopt},
      {"sign", u"+91136", std::nullopt},
      {"minus", u"-1", std::nullopt},
      {"hexadecimal", u"0x16400", std::nullopt},
      {"inner blank", u"91 136", std::nullopt},
      {"thousands separator", u"91,136", std::nullopt},
      {"a unit", u"91136 bytes", std::nullopt},
      {"a comment after it", u"91136 ; size", std::nullopt},
      {"a digit that is not ASCII", u"9113\u0666", std::nullopt},
      {"full-width digits", u"\uFF11\uFF12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseBindingSize(c.text), c.size) << c.name;
}

TEST(ParseBindingSha256, Table) {
  const std::u16string upper =
      u"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  const Sha256Digest abc = {0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA, 0x41, 0x41, 0x40,
                            0xDE, 0x5D, 0xAE, 0x22, 0x23, 0xB0, 0x03, 0x61, 0xA3, 0x96, 0x17,
                            0x7A, 0x9C, 0xB4, 0x10, 0xFF, 0x61, 0xF2, 0x00, 0x15, 0xAD};
  std::u16string lower, mixed = upper;
  for (char16_t c : upper) lower += (c >= u'A' && c <= u'F') ? static_cast<char16_t>(c + 32) : c;
  for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = lower[i];
  const struct {
    const char* name;
    std::u16string text;
    std::optional<Sha256Digest> digest;
  } cases[] = {
      {"upper case", upper, abc},
      {"lower case", lower, abc},
      {"mixed case", mixed, abc},
      {"63 digits", upper.substr(1), std::nullopt},
      {"65 digits", upper + u"0", std::nullopt},
      {"empty", u"", std::nullopt},
      // Appended, not prefixed: gcc 12 -O3 misreads a prefix as an overlap.
      {"a 0x prefix", std::u16string(u"0x").append(upper, 2), std::nullopt},
      {"a G among them", std::u16string(u"G").append(upper, 1), std::nullopt},
      {"a blank among them", upper.substr(0, 32) + u" " + upper.substr(33), std::nullopt},
      {"split in groups", upper.substr(0, 32) + u" " + upper.substr(32), std::nullopt},
      {"sha256sum's line", upper + u"  A12.exe", std::nullopt},
      {"a SHA-1 (40 digits)", upper.substr(0, 40), std::nullopt},
      {"full-width digits", std::u16string(64, u'\uFF11'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseBindingSha256(c.text), c.digest) << c.name;
  EXPECT_EQ(FormatSha256(abc), upper);
}

}  // namespace
}  // namespace kestrel
