// The lint on small databases, one mistake each: the exact findings (line,
// code, severity) and nothing else.
#include "check/lint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/text.h"

namespace kestrel {
namespace {

struct Expected {
  size_t line;
  Code code;
  Severity severity;
  bool operator==(const Expected&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Expected& e) {
  return out << e.line << ":" << EncodeUtf8(CodeName(e.code)) << ":"
             << EncodeUtf8(SeverityName(e.severity));
}

constexpr Severity E = Severity::kError;
constexpr Severity W = Severity::kWarning;

// A correct one-entry database; rows change one line of it or add to it.
const std::string kHead = "[A12]\nCount=1\nAddr1=VA:00401007\n";
const std::string kGood = kHead + "Old1=74 0C\nNew1=EB 0C\nMemo1=Skip the check\n";

struct Row {
  const char* name;
  std::string database;
  std::vector<Expected> findings;
};

std::vector<Finding> Lint(const std::string& database) {
  ProfileFile profile;
  return LintDatabase(database, &profile);
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::string Utf16Le(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

TEST(LintDatabase, OneMistakePerDatabase) {
  const std::string old_32_double_spaced =
      "Old1=" + Repeat("11  ", 31) + "11\n";  // 32 bytes in 126 characters
  const Row rows[] = {
      // The mistakes that a run takes silently.
      {"comment after a value", kHead + "Old1=74 0C\nNew1=EB 0C ; jmp\n",
       {{5, Code::kCommentInList, E}}},
      {"mistyped New key", kHead + "Old1=74 0C\nNew01=EB 0C\n",
       {{3, Code::kNewMissing, E}, {5, Code::kBadEntryNumber, W}}},
      {"32 bytes with double spaces", kHead + old_32_double_spaced + "New1=EB 0C\n",
       {{4, Code::kListTooLong, E}}},
      {"0x11, seventeen times", kHead + "Old1=" + Repeat("0x11, ", 17) + "\nNew1=EB 0C\n",
       {{4, Code::kListTooLong, E}}},
      {"Old of 1 byte, New of 4", kHead + "Old1=74\nNew1=EB 0C 90 90\n",
       {{4, Code::kOldShorterThanNew, W}}},
      {"Count=1 with two entries",
       kGood + "Addr2=FA:00000410\nOld2=00\nNew2=01\n", {{7, Code::kEntryPastCount, W}}},
      {"a second section of the same name",
       kGood + "[a12]\nCount=1\nAddr1=FA:00000410\nOld1=00\nNew1=01\n",
       {{7, Code::kDuplicateSection, E}}},
      {"lower-case va:", "[A12]\nCount=1\nAddr1=va:00401007\nOld1=74 0C\nNew1=EB 0C\n",
       {{3, Code::kTagNotVirtual, W}}},

      // Clean databases.
      {"clean", kGood, {}},
      {"comment lines, blank lines, indentation, CRLF",
       "; fixes\r\n\r\n  [A12] ; the A12 board\r\n\tCount = 1\r\nAddr1=FA:0207\r\n"
       "Old1=\"74 0C\"\r\nnew1=EB,0C\r\n",
       {}},
      {"Va: is a virtual address as meant", kHead.substr(0, 14) + "Addr1=Va:00401007\nOld1=74\nNew1=EB\n",
       {}},
      {"two entries, Count=2", "[A12]\nCount=2\nAddr1=FA:1\nOld1=1\nNew1=2\nAddr2=FA:2\nOld2=1\nNew2=2\n",
       {}},
      {"non-ASCII name in UTF-16", Utf16Le(u"[\u00C412]\r\nCount=1\r\nAddr1=FA:1\r\nOld1=1\r\nNew1=2\r\n"),
       {}},

      // The file's bytes.
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + kGood, {{1, Code::kByteOrderMark, W}}},
      {"a byte that is not UTF-8", kGood + "; caf\xE9\n", {{7, Code::kNotUtf8, W}}},
      {"not UTF-8, lines ended by CR", "[A12]\rCount=1\rAddr1=FA:1\rOld1=1\rNew1=2\r;\x80\r",
       {{6, Code::kNotUtf8, W}}},
      {"UTF-16 is not judged as UTF-8", Utf16Le(u"[A12]\nCount=1\nAddr1=FA:1\nOld1=1\nNew1=2\n"),
       {}},

      // Sections and lines.
      {"header without ]", "[A12\nCount=1\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{1, Code::kHeaderNotClosed, W}}},
      {"key after the header's ]", "[A12]Count=1\nCount=1\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{1, Code::kTextAfterHeader, W}}},
      {"non-ASCII section name", "[\xC3\x84" "12]\nCount=1\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{1, Code::kNonAsciiSection, W}}},
      {"key before any section", "Count=1\n" + kGood, {{1, Code::kKeyOutsideSection, W}}},
      {"line without =", kGood + "Addr2 FA:00000410\n", {{7, Code::kNotAKey, W}}},

      // Key names.
      {"key again with another value", kGood + "New1=90 90\n", {{7, Code::kDuplicateKey, E}}},
      {"key again with the same value, other case", kGood + "NEW1=EB 0C\n",
       {{7, Code::kRepeatedKey, W}}},
      {"unknown key", kGood + "Adress1=VA:00401007\n", {{7, Code::kUnknownKey, W}}},
      {"key numbered 0", kGood + "Memo0=x\n", {{7, Code::kBadEntryNumber, W}}},
      {"entry past Count, with keys of its own mistakes",
       kGood + "Addr2=v\nNew2=1 ; x\n", {{7, Code::kEntryPastCount, W}}},

      // Count.
      {"no Count", "[A12]\nAddr1=FA:1\nOld1=1\nNew1=2\n", {{1, Code::kCountMissing, E}}},
      {"Count=0", "[A12]\nCount=0\nAddr1=FA:1\nOld1=1\nNew1=2\n", {{2, Code::kCountBelowOne, E}}},
      {"Count not a number", "[A12]\nCount=one\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{2, Code::kCountBelowOne, E}}},
      {"Count in hexadecimal", "[A12]\nCount=0x1\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{2, Code::kCountNotDecimal, W}}},
      {"Count with a comment", "[A12]\nCount=1 ; one fix\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{2, Code::kCommentInValue, W}}},
      {"Count far past the entries", "[A12]\nCount=2147483647\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{2, Code::kCountPastLastEntry, E}}},
      {"Count and no entries", "[A12]\nCount=1\n", {{2, Code::kCountPastLastEntry, E}}},
      {"entries missing below Count",
       "[A12]\nCount=4\nAddr1=FA:1\nOld1=1\nNew1=2\nAddr4=FA:4\nOld4=1\nNew4=2\n",
       {{6, Code::kEntriesMissing, E}}},

      // Addr.
      {"no Addr", "[A12]\nCount=1\nOld1=1\nNew1=2\n", {{3, Code::kAddrMissing, E}}},
      {"Addr of 2 characters", "[A12]\nCount=1\nAddr1=1F\nOld1=1\nNew1=2\n",
       {{3, Code::kAddrTooShort, E}}},
      {"tag RVA", "[A12]\nCount=1\nAddr1=RVA00001007\nOld1=1\nNew1=2\n",
       {{3, Code::kTagNotVirtual, W}}},
      {"tag and no number", "[A12]\nCount=1\nAddr1=FA:zz\nOld1=1\nNew1=2\n",
       {{3, Code::kAddrNoNumber, E}}},
      {"Addr over 15 characters", "[A12]\nCount=1\nAddr1=VA:0000000000401007\nOld1=1\nNew1=2\n",
       {{3, Code::kAddrCut, W}}},
      {"Addr with a comment", "[A12]\nCount=1\nAddr1=FA:1 ;x\nOld1=1\nNew1=2\n",
       {{3, Code::kCommentInValue, W}}},

      // Old and New.
      {"comment at the start of a list", kHead + "Old1=;74 0C\nNew1=EB 0C\n",
       {{4, Code::kCommentInList, E}}},
      {"New over 95 characters", kHead + "Old1=74 0C\nNew1=" + Repeat("EB ", 33) + "\n",
       {{5, Code::kListTooLong, E}}},
      {"over 32 bytes", kHead + "Old1=" + Repeat("1 ", 33) + "\nNew1=EB 0C\n",
       {{4, Code::kListTooManyBytes, E}}},
      {"no New", kHead + "Old1=74 0C\n", {{3, Code::kNewMissing, E}}},
      {"empty New", kHead + "Old1=74 0C\nNew1=\n", {{5, Code::kNewMissing, E}}},
      {"no Old", kHead + "New1=EB\n", {{3, Code::kOldMissing, W}}},
      {"empty Old, in quotes", kHead + "Old1=\"\"\nNew1=EB\n", {{4, Code::kOldMissing, W}}},
      {"doubled comma", kHead + "Old1=74,,0C\nNew1=EB,0C\n", {{4, Code::kEmptyNumber, W}}},
      {"trailing separator", kHead + "Old1=74 0C,\nNew1=EB 0C\n",
       {{4, Code::kEmptyNumber, W}}},
      {"number wider than a byte", kHead + "Old1=740C\nNew1=EB\n", {{4, Code::kWideNumber, W}}},

      // Other values.
      {"Memo with a comment", kHead + "Old1=74\nNew1=EB\nMemo1=jump ; was je\n",
       {{6, Code::kCommentInValue, W}}},
      {"Memo over 127 characters", kHead + "Old1=74\nNew1=EB\nMemo1=" + std::string(128, 'm') + "\n",
       {{6, Code::kMemoCut, W}}},
  };
  for (const Row& row : rows) {
    std::vector<Expected> found;
    for (const Finding& f : Lint(row.database)) {
      found.push_back({f.line, f.code, SeverityOf(f.code)});
      EXPECT_FALSE(f.message.empty()) << row.name;
    }
    EXPECT_EQ(found, row.findings) << row.name;
  }
}

TEST(LintDatabase, MessagesSayWhatARunDoes) {
  const auto comment = Lint(kHead + "Old1=74 0C\nNew1=EB 0C ; jmp\n");
  ASSERT_EQ(comment.size(), 1u);
  EXPECT_EQ(comment[0].message,
            u"New1 holds \";\": a value has no comments, so a run reads 8 bytes, "
            u"EB 0C 00 00 00 00 00 00");
  const auto duplicate = Lint(kGood + "[A12]\n");
  ASSERT_EQ(duplicate.size(), 1u);
  EXPECT_EQ(duplicate[0].message,
            u"section [A12] appeared on line 1: a run reads only that one, never this one");
  const auto missing = Lint("[A12]\nCount=5\nAddr1=FA:1\nOld1=1\nNew1=2\n");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].message,
            u"Count=5 but the last entry is 1: a run stops at entry 2 with status 103 (no Addr2)");
}

TEST(LintDatabase, NamesAndValuesInMessagesAreCutAndEscaped) {
  const std::string long_key(10000, 'k');
  const auto findings = Lint(kGood + long_key + "\x01=1\n");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_LT(findings[0].message.size(), 200u);
  EXPECT_NE(findings[0].message.find(u"kkk..."), std::u16string::npos);
  const auto control = Lint(kGood + "K\x1B[2J=1\n");
  ASSERT_EQ(control.size(), 1u);
  EXPECT_NE(control[0].message.find(u"\"K\\x1B[2J\""), std::u16string::npos);
}

TEST(LintDatabase, DuplicateSectionsAreNotLintedFurther) {
  // The second [A12] is never read; its own mistakes would only be noise.
  const auto findings = Lint(kGood + "[A12]\nCount=0\nNew1=EB 0C ; x\n[B]\n");
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].code, Code::kDuplicateSection);
  EXPECT_EQ(findings[1].code, Code::kCountMissing);  // [B]
  EXPECT_EQ(findings[1].line, 10u);
}

TEST(LintDatabase, HandsBackTheFileAsRead) {
  ProfileFile profile;
  LintDatabase("\xEF\xBB\xBF" + kGood, &profile);
  EXPECT_EQ(profile.encoding(), ProfileFile::Encoding::kUtf8WithMark);
  EXPECT_EQ(profile.Find(u"a12", u"new1"), u"EB 0C");
}

TEST(FindSectionLines, FirstSectionOfTheNameAndFirstLineOfEachKey) {
  ProfileFile profile;
  LintDatabase("[B]\nAddr1=1\n[a12]\nCOUNT=1\nAddr1=FA:1\naddr1=FA:2\n[A12]\nOld1=1\n", &profile);
  const SectionLines lines = FindSectionLines(profile, u"A12");
  EXPECT_EQ(lines.header, 3u);
  EXPECT_EQ(lines.keys.size(), 2u);
  EXPECT_EQ(lines.keys.at(u"count"), 4u);
  EXPECT_EQ(lines.keys.at(u"addr1"), 5u);
  EXPECT_FALSE(FindSectionLines(profile, u"C").header.has_value());
}

// Time for the lint of `database`, best of three.
double LintSeconds(const std::string& database) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Lint(database);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Many sections, repeated sections, and one section with many entries and
// gaps: four times the file costs about four times the time.
std::string LargeDatabase(size_t n) {
  std::string db;
  for (size_t i = 0; i < n; ++i) {
    db += "[S" + std::to_string(i % (n / 2)) + "]\nCount=2\nAddr1=FA:1\nOld1=1\nNew1=2\n";
  }
  db += "[BIG]\nCount=" + std::to_string(4 * n) + "\n";
  for (size_t i = 1; i <= n; ++i) {
    const std::string k = std::to_string(2 * i);
    db += "Addr" + k + "=FA:1\nOld" + k + "=1\nNew" + k + "=2\n";
  }
  return db;
}

TEST(LintDatabase, CostGrowsLinearly) {
  const double ratio = LintSeconds(LargeDatabase(20000)) / LintSeconds(LargeDatabase(5000));
  EXPECT_LT(ratio, 8.0);
}

}  // namespace
}  // namespace kestrel
