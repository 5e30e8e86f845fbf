#include "profile/profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/text.h"

namespace kestrel {
namespace {

struct LookupCase {
  const char* name;
  std::string file;  // raw bytes
  std::u16string section, key;
  std::optional<std::u16string> value;  // nullopt: not found
};

TEST(ProfileFile, Lookups) {
  const LookupCase cases[] = {
      {"LF lines", "[s]\nk=v\n", u"s", u"k", u"v"},
      {"CRLF lines", "[s]\r\nk=v\r\nj=w", u"s", u"j", u"w"},
      {"lone CR lines", "[s]\rk=v\rj=w\r", u"s", u"k", u"v"},
      {"last line without break", "[s]\nk=v", u"s", u"k", u"v"},
      {"blank lines and indentation", "\n  [s]\n\n \t k=v\n", u"s", u"k", u"v"},
      {"comment line", "[s]\n ;k=v\n", u"s", u"k", std::nullopt},
      {"hash is not a comment", "[s]\n#k=1\n", u"s", u"#k", u"1"},
      {"section name trimmed", "[  sec  ]\nk=v\n", u"sec", u"k", u"v"},
      {"inner white space kept", "[a b]\nk=v\n", u"a  b", u"k", std::nullopt},
      {"inner white space matches", "[a b]\nk=v\n", u"a b", u"k", u"v"},
      {"name ends at first ]", "[a]b]\nk=v\n", u"a", u"k", u"v"},
      {"header without ]", "[sec\nk=v\n", u"sec", u"k", u"v"},
      {"text after ] ignored", "[sec] junk\nk=v\n", u"sec", u"k", u"v"},
      {"key after ] is not a key", "[sec]k=v\n", u"sec", u"k", std::nullopt},
      {"z[sec] is no header", "z[sec]\nk=v\n", u"sec", u"k", std::nullopt},
      {"keys before any section", "k=v\n[s]\n", u"s", u"k", std::nullopt},
      {"key trimmed", "[s]\n  key  = v\n", u"s", u"key", u"v"},
      {"value keeps later =", "[s]\nk=a=b\n", u"s", u"k", u"a=b"},
      {"line without =", "[s]\nk\n", u"s", u"k", std::nullopt},
      {"names ignore ASCII case", "[A12]\nCOUNT=2\n", u"a12", u"count", u"2"},
      {"non-ASCII case is not folded", "[\xC3\x84]\nk=v\n", u"\u00E4", u"k", std::nullopt},
      {"quotes in names are literal", "[\"s\"]\n\"k\"=v\n", u"\"s\"", u"\"k\"", u"v"},
      {"semicolon inside a name", "[s]\na;b=v\n", u"s", u"a;b", u"v"},
      {"first section wins", "[s]\nk=1\n[t]\n[S]\nk=2\nj=3\n", u"s", u"j", std::nullopt},
      {"first section's keys", "[s]\nk=1\n[S]\nk=2\n", u"s", u"k", u"1"},
      {"first key wins", "[s]\nK=1\nk=2\n", u"s", u"k", u"1"},
      {"value trimmed", "[s]\nk= \t a b \v\n", u"s", u"k", u"a b"},
      {"outer quotes removed", "[s]\nk=\"  v  \"\n", u"s", u"k", u"  v  "},
      {"single quotes removed", "[s]\nk='v'\n", u"s", u"k", u"v"},
      {"mismatched quotes kept", "[s]\nk=\"v'\n", u"s", u"k", u"\"v'"},
      {"lone quote kept", "[s]\nk=\"\n", u"s", u"k", u"\""},
      {"empty quotes", "[s]\nk=\"\"\n", u"s", u"k", u""},
      {"no inline comments", "[s]\nk=v ; note\n", u"s", u"k", u"v ; note"},
      {"empty value is found", "[s]\nk=   \n", u"s", u"k", u""},
      {"missing section", "[s]\nk=v\n", u"t", u"k", std::nullopt},
      {"UTF-8 BOM skipped", "\xEF\xBB\xBF[s]\nk=v\n", u"s", u"k", u"v"},
      {"UTF-16LE", std::string("\xFF\xFE[\0s\0]\0\n\0k\0=\0\xE4\0", 16), u"s", u"k",
       u"\u00E4"},
      {"UTF-16LE odd length", std::string("\xFF\xFE[\0s\0]\0\n\0k\0=\0v\0\x00", 17), u"s",
       u"k", u"v"},
      {"UTF-8 value", "[s]\nk=\xC3\xA4\xE2\x82\xAC\n", u"s", u"k", u"\u00E4\u20AC"},
      {"invalid UTF-8 read as Windows-1252", "[s]\nk=\x80\xE4\x81\n", u"s", u"k",
       u"\u20AC\u00E4\u0081"},
      {"NUL is an ordinary character in the file", std::string("[s]\nk=a\0b\n", 10), u"s",
       u"k", std::u16string(u"a\0b", 3)},
  };
  for (const LookupCase& c : cases) {
    const ProfileFile file = ProfileFile::FromBytes(c.file);
    const auto found = file.Find(c.section, c.key);
    ASSERT_EQ(found.has_value(), c.value.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(std::u16string(*found), *c.value) << c.name;
    }
  }
}

// Names whose hashes under the known key (0, 0) agree in their low `bits`
// bits: what keys chosen against an index that lost its secret key would
// look like. Every table up to 2^bits slots chains them in one run.
std::vector<std::u16string> CollidingUnderZeroKey(size_t count, int bits) {
  const uint32_t mask = (uint32_t{1} << bits) - 1;
  std::vector<std::u16string> names;
  for (uint64_t i = 0; names.size() < count; ++i) {
    std::u16string name(u"k");
    name += Hex(i, 1);
    if ((ProfileNameHash(name, 0, 0) & mask) == 0) names.push_back(name);
  }
  return names;
}

// The index's work is counted, not timed: with its own secret key these
// names spread like any others, a few slots examined per key. An index
// that used a fixed key would examine about count^2/2 of them.
TEST(ProfileFile, KeysChosenToCollideCostLinearWork) {
  constexpr size_t kCount = 1024;
  const std::vector<std::u16string> names = CollidingUnderZeroKey(kCount, 12);
  std::u16string db = u"[s]\n";
  for (const std::u16string& name : names) db += name + u"=1\n";
  const ProfileFile file = ProfileFile::FromText(db);
  for (const std::u16string& name : names) ASSERT_EQ(file.Find(u"s", name), u"1");
  EXPECT_LT(file.probes(), 16 * kCount);
}

TEST(ProfileFile, RepeatedKeysKeepTheFirstAndCostNothing) {
  std::string db = "[A12]\nCount=1\n";
  for (int i = 0; i < 200000; ++i) db += "=\nCOUNT=2\n";
  db += "Addr1=FA:10\n";
  const ProfileFile file = ProfileFile::FromBytes(db);
  EXPECT_EQ(file.Find(u"a12", u"count"), u"1");
  EXPECT_EQ(file.Find(u"a12", u""), u"");
  EXPECT_EQ(file.Find(u"a12", u"Addr1"), u"FA:10");
}

TEST(ProfileFile, LinesAsTheReaderSeesThem) {
  using Kind = ProfileFile::Line::Kind;
  struct Expected {
    Kind kind;
    std::u16string name, value;
    bool closed = true;
  };
  const ProfileFile file = ProfileFile::FromBytes(
      "\xEF\xBB\xBF[A12]\r\n\n ; note\r  Count = 2 \nAddr1=\"FA:1\" ; x\n"
      "no equals\n[open\n[a]b]\n=\n");
  EXPECT_EQ(file.encoding(), ProfileFile::Encoding::kUtf8WithMark);
  const Expected expected[] = {
      {Kind::kSection, u"A12", u""},        {Kind::kBlank, u"", u""},
      {Kind::kComment, u"", u""},           {Kind::kKey, u"Count", u"2"},
      {Kind::kKey, u"Addr1", u"\"FA:1\" ; x"}, {Kind::kOther, u"", u""},
      {Kind::kSection, u"open", u"", false}, {Kind::kSection, u"a", u""},
      {Kind::kKey, u"", u""},
  };
  std::vector<ProfileFile::Line> lines;
  file.ForEachLine([&](const ProfileFile::Line& line) {
    lines.push_back(line);
    return true;
  });
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].number, i + 1);
    EXPECT_EQ(lines[i].kind, expected[i].kind);
    EXPECT_EQ(lines[i].name, expected[i].name);
    EXPECT_EQ(lines[i].value, expected[i].value);
    EXPECT_EQ(lines[i].header_closed, expected[i].closed);
  }
  EXPECT_EQ(lines[3].text, u"  Count = 2 ");
  EXPECT_EQ(ProfileFile::FromBytes(std::string("\xFF\xFE[\0s\0]\0", 8)).encoding(),
            ProfileFile::Encoding::kUtf16Le);
}

// A line come back to reads as the scan read it, in either encoding.
TEST(ProfileFile, LineAtReadsALineAgain) {
  const std::string utf8 =
      "\xEF\xBB\xBF[A12]\r\n\n ; note\r  Count = 2 \nAddr1=\"FA:1\" ; x\nno equals\n[open\n=\n"
      "k=\xC3\xA4";
  std::string utf16 = "\xFF\xFE";
  for (char16_t unit : DecodeUtf8Cp1252(utf8.substr(3))) {
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  }
  for (const std::string& bytes : {utf8, utf16}) {
    const ProfileFile file = ProfileFile::FromBytes(bytes);
    std::vector<ProfileFile::Line> lines;
    file.ForEachLine([&](const ProfileFile::Line& line) {
      lines.push_back(line);
      return true;
    });
    ASSERT_EQ(lines.size(), 9u);
    for (const ProfileFile::Line& want : lines) {
      SCOPED_TRACE(want.number);
      const ProfileFile::Line got = file.LineAt(want.at, want.number);
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(got.number, want.number);
      EXPECT_EQ(got.at, want.at);
      EXPECT_EQ(got.text, want.text);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.value, want.value);
      EXPECT_EQ(got.header_closed, want.header_closed);
    }
    EXPECT_EQ(file.LineAt(lines[8].at, 9).value, u"\u00E4");
    // And from a line on, the rest of them.
    std::vector<ProfileFile::Line> rest;
    file.ForEachLineFrom(lines[3].at, 4, [&](const ProfileFile::Line& line) {
      rest.push_back(line);
      return true;
    });
    ASSERT_EQ(rest.size(), 6u);
    for (size_t i = 0; i < rest.size(); ++i) {
      EXPECT_EQ(rest[i].number, lines[i + 3].number);
      EXPECT_EQ(rest[i].at, lines[i + 3].at);
      EXPECT_EQ(rest[i].text, lines[i + 3].text);
    }
  }
}

// A scan says how far it has got, about once a mebibyte, so that a mapped
// file's holder can let the pages behind it go: each stretch from where the
// last one ended, or from the start once a line was read again.
TEST(ProfileFile, ScansSayHowFarTheyHaveGot) {
  std::string bytes = "[first]\n";
  while (bytes.size() < (size_t{8} << 20))
    bytes += "Addr1=FA:00001000\n[s" + std::to_string(bytes.size()) + "]\n";
  bytes += "[last]\nk=v\n";
  std::vector<std::pair<size_t, size_t>> told;
  const auto tell = [&](size_t begin, size_t end) { told.emplace_back(begin, end); };
  const ProfileFile file = ProfileFile::FromView(bytes, nullptr, tell);
  const auto contiguous = [&] {
    for (size_t i = 1; i < told.size(); ++i)
      if (told[i].first != told[i - 1].second || told[i].second <= told[i].first) return false;
    return true;
  };
  file.ForEachLine([](const ProfileFile::Line&) { return true; });
  ASSERT_GE(told.size(), 7u);
  EXPECT_LE(told.size(), 9u);
  EXPECT_EQ(told.front().first, 0u);
  EXPECT_TRUE(contiguous());
  EXPECT_LE(told.back().second, bytes.size());
  EXPECT_GE(told.back().second, bytes.size() - (size_t{2} << 20));
  // Looking a section up passes over the others the same way; a scan that
  // starts again from the top says so.
  told.clear();
  EXPECT_EQ(file.Find(u"last", u"k"), u"v");
  ASSERT_GE(told.size(), 7u);
  EXPECT_EQ(told.front().first, 0u);
  EXPECT_TRUE(contiguous());
  EXPECT_GE(told.back().second, bytes.size() - (size_t{2} << 20));
  // Coming back to a line costs its page, however short the scan, and the
  // stretch told next starts at the top.
  told.clear();
  size_t lines = 0;
  file.ForEachLineFrom(0, 1, [&](const ProfileFile::Line& line) {
    if (++lines == 10) file.LineAt(0, 1);
    return line.at < (size_t{3} << 20);
  });
  ASSERT_GE(told.size(), 2u);
  EXPECT_EQ(told[1].first, 0u);
  const ProfileFile small = ProfileFile::FromView("[s]\nk=v\n", nullptr, tell);
  told.clear();
  small.ForEachLine([&](const ProfileFile::Line&) {
    for (int i = 0; i < 300; ++i) small.LineAt(0, 1);
    return false;
  });
  EXPECT_TRUE(told.empty());  // the scan stopped before it could tell
  small.ForEachLine([&](const ProfileFile::Line&) {
    for (int i = 0; i < 300; ++i) small.LineAt(0, 1);
    return true;
  });
  EXPECT_FALSE(told.empty());
  // UTF-16 is decoded at once, and its bytes never read again.
  told.clear();
  const std::string utf16("\xFF\xFE[\0s\0]\0", 8);
  const ProfileFile decoded = ProfileFile::FromView(utf16, nullptr, tell);
  EXPECT_EQ(told, (std::vector<std::pair<size_t, size_t>>{{0, utf16.size()}}));
}

TEST(ProfileString, DefaultsAndTruncation) {
  const ProfileFile file = ProfileFile::FromBytes(
      std::string("[s]\nk=abcdef\ne=\nz=ab\0cd\n", 24));
  EXPECT_EQ(ProfileString(file, u"s", u"k", u"dflt", 128), u"abcdef");
  EXPECT_EQ(ProfileString(file, u"s", u"k", u"", 4), u"abc");
  EXPECT_EQ(ProfileString(file, u"s", u"k", u"", 1), u"");
  EXPECT_EQ(ProfileString(file, u"s", u"e", u"dflt", 128), u"");
  EXPECT_EQ(ProfileString(file, u"s", u"missing", u" d f  ", 128), u" d f");
  EXPECT_EQ(ProfileString(file, u"s", u"missing", u"dflt", 3), u"df");
  EXPECT_EQ(ProfileString(file, u"s", u"z", u"", 128), u"ab");
  EXPECT_EQ(ProfileString(ProfileFile(), u"s", u"k", u"", 128), u"");
}

TEST(ProfileInt, ParsesLikeTheApi) {
  struct Case {
    const char* value;
    int32_t expected;
  } cases[] = {
      {"42", 42},       {"  42", 42},     {"+42", 42},   {"\"12\"", 12},
      {"\" 12\"", 12},  {"-3", -3},       {"42abc", 42}, {"1 2", 1},
      {"1.5", 1},       {"abc", 0},       {"- 42", 0},   {"--1", 0},
      {"017", 17},      {"0x1A", 26},     {"0o17", 15},  {"0b101", 5},
      {"0X1A", 0},      {"4294967297", 1}, {"-0x10", -16}, {"2147483648", INT32_MIN},
  };
  for (const auto& c : cases) {
    const ProfileFile file =
        ProfileFile::FromBytes(std::string("[s]\nn=") + c.value + "\n");
    EXPECT_EQ(static_cast<int32_t>(ProfileInt(file, u"s", u"n", -1)), c.expected)
        << c.value;
  }
  const ProfileFile file = ProfileFile::FromBytes("[s]\ne=\nq=\"\"\n");
  EXPECT_EQ(static_cast<int32_t>(ProfileInt(file, u"s", u"e", -1)), -1);
  EXPECT_EQ(static_cast<int32_t>(ProfileInt(file, u"s", u"q", -1)), -1);
  EXPECT_EQ(static_cast<int32_t>(ProfileInt(file, u"s", u"missing", -1)), -1);
  EXPECT_EQ(static_cast<int32_t>(ProfileInt(file, u"t", u"e", 7)), 7);
}

TEST(Utf8Escaped, RoundTripsAnyBytes) {
  const std::string samples[] = {
      "plain.exe", "\xC3\xA4.exe", "\xF0\x9F\x98\x80", "\xFF\xFE\x80",
      "\xED\xA0\x80",  // an encoded surrogate is not valid UTF-8
      "\xC0\xAF",      // overlong
      "a\xE2\x82",     // cut short
  };
  for (const std::string& s : samples)
    EXPECT_EQ(EncodeUtf8Escaped(DecodeUtf8Escaped(s)), s);
  EXPECT_EQ(DecodeUtf8Escaped("\xC3\xA4\xFF"), u"\u00E4\xDCFF");
  EXPECT_EQ(DecodeUtf8Escaped("\xF0\x9F\x98\x80"), u"\U0001F600");
}

TEST(FindInvalidUtf8, FirstByteThatStartsNoSequence) {
  const struct {
    std::string bytes;
    size_t at;
  } cases[] = {
      {"plain [A12]\r\n", std::string::npos},
      {"\xEF\xBB\xBF\xC3\xA4\xF0\x9F\x98\x80", std::string::npos},
      {"ab\xFF", 2},
      {"\xC3\xA4\x80", 2},         // a lone continuation byte
      {"a\xC0\xAF", 1},             // overlong
      {"ab\xED\xA0\x80", 2},       // an encoded surrogate
      {"abc\xE2\x82", 3},           // cut short at the end
      {"\xE2\x82z", 0},             // cut short by an ASCII byte
      {std::string("a\0b", 3), std::string::npos},
  };
  for (const auto& c : cases) EXPECT_EQ(FindInvalidUtf8(c.bytes), c.at) << c.bytes;
}

}  // namespace
}  // namespace kestrel
