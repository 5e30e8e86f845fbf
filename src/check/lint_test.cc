// The lint on small databases, one mistake each: the exact findings (line,
// code, severity) and nothing else; and the lint's cost on large ones.
#include "check/lint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../tests/check_lint_cases.h"
#include "../../tests/live_heap.h"
#include "check/text_format.h"
#include "text/text.h"

namespace kestrel {
namespace {

const std::string& kHead = testing::kLintHead;
const std::string& kGood = testing::kLintGood;

std::vector<Finding> Lint(const std::string& database) {
  ProfileFile profile;
  return LintDatabase(database, &profile);
}

// The errors and warnings alone: the note that a section is bound to no
// file, which most databases here would get, has its rows in the table.
std::vector<Finding> Problems(const std::string& database) {
  std::vector<Finding> problems;
  for (Finding& f : Lint(database))
    if (SeverityOf(f.code) != Severity::kNote) problems.push_back(std::move(f));
  return problems;
}

TEST(LintDatabase, OneMistakePerDatabase) {
  for (const testing::LintCase& c : testing::LintCases()) {
    std::vector<testing::LintFinding> found;
    for (const Finding& f : Lint(c.database)) {
      found.push_back({f.line, EncodeUtf8(CodeName(f.code)),
                       EncodeUtf8(SeverityName(SeverityOf(f.code)))});
      EXPECT_FALSE(f.message.empty()) << c.name;
    }
    EXPECT_EQ(found, c.findings) << c.name;
  }
}

TEST(LintDatabase, EveryCodeHasARowInTheTable) {
  for (const FindingCodeInfo& info : kFindingCodes) {
    const Code code = info.code;
    if (IsImageCode(code)) continue;  // the dry run's table shows these
    const std::string name = EncodeUtf8(CodeName(code));
    const auto& cases = testing::LintCases();
    const bool shown = std::any_of(cases.begin(), cases.end(), [&](const testing::LintCase& c) {
      return std::any_of(c.findings.begin(), c.findings.end(),
                         [&](const testing::LintFinding& f) { return f.code == name; });
    });
    EXPECT_TRUE(shown) << name;
  }
}

TEST(LintDatabase, MessagesSayWhatARunDoes) {
  const auto comment = Problems(kHead + "Old1=74 0C\nNew1=EB 0C ; jmp\n");
  ASSERT_EQ(comment.size(), 1u);
  EXPECT_EQ(comment[0].message,
            u"New1 holds \";\": a value has no comments, so a run reads 8 bytes, "
            u"EB 0C 00 00 00 00 00 00");
  const auto duplicate = Problems(kGood + "[A12]\n");
  ASSERT_EQ(duplicate.size(), 1u);
  EXPECT_EQ(duplicate[0].message,
            u"section [A12] appeared on line 1: a run reads only that one, never this one");
  const auto missing = Problems("[A12]\nCount=5\nAddr1=FA:1\nOld1=1\nNew1=2\n");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].message,
            u"Count=5 but the last entry is 1: a run stops at entry 2 with status 103 (no Addr2)");
  const auto size = Problems("[A12]\nSize=1,536\n" + kGood.substr(6));
  ASSERT_EQ(size.size(), 1u);
  EXPECT_EQ(size[0].message,
            u"Size \"1,536\" is not a size in bytes (decimal digits only, at most "
            u"18446744073709551615): a run stops with status 103");
  const auto sha256 = Problems("[A12]\nSHA256=" + std::string(63, '0') + "\n" + kGood.substr(6));
  ASSERT_EQ(sha256.size(), 1u);
  EXPECT_EQ(sha256[0].message,
            u"SHA256 \"" + std::u16string(kMaxShownUnits, u'0') +
                u"...\" is 63 characters, not 64 hexadecimal digits: a run stops with status 103");
  const auto unbound = Lint(kGood);
  ASSERT_EQ(unbound.size(), 1u);
  EXPECT_EQ(unbound[0].code, Code::kUnbound);
  EXPECT_EQ(unbound[0].message,
            u"section [A12] has no Size or SHA256: a run patches any file of its name whose "
            u"Old bytes match; kestrel-check with that file prints the two lines that bind it");
}

TEST(LintDatabase, EntryNumbersPastAnyCount) {
  // Count is a 32-bit number; these entries are never read, with or without
  // a Count, and their numbers are shown as written.
  for (const std::string& head : {kGood, std::string("[A12]\n")}) {
    const auto findings = Problems(head + "Addr2147483648=FA:1\nNew99999999999999999999=1\n");
    std::vector<Code> codes;
    for (const Finding& f : findings) codes.push_back(f.code);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), Code::kEntryPastCount), 2) << head;
    EXPECT_NE(findings.back().message.find(u"\"New99999999999999999999\""), std::u16string::npos);
  }
}

TEST(LintDatabase, NamesAndValuesInMessagesAreCutAndEscaped) {
  const std::string long_key(10000, 'k');
  const auto findings = Problems(kGood + long_key + "\x01=1\n");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_LT(findings[0].message.size(), 200u);
  EXPECT_NE(findings[0].message.find(u"kkk..."), std::u16string::npos);
  const auto control = Problems(kGood + "K\x1B[2J=1\n");
  ASSERT_EQ(control.size(), 1u);
  EXPECT_NE(control[0].message.find(u"\"K\\x1B[2J\""), std::u16string::npos);
}

TEST(LintDatabase, DuplicateSectionsAreNotLintedFurther) {
  // The second [A12] is never read; its own mistakes would only be noise.
  const auto findings = Problems(kGood + "[A12]\nCount=0\nNew1=EB 0C ; x\n[B]\n");
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].code, Code::kDuplicateSection);
  EXPECT_EQ(findings[1].code, Code::kCountMissing);  // [B]
  EXPECT_EQ(findings[1].line, 10u);
}

// Findings are handed on section by section as the lint goes, and still come
// in line order: those of a section's end (its Count, missing entries) before
// the next section's, those about the file's bytes among them.
TEST(LintDatabase, FindingsComeInLineOrderSectionBySection) {
  const std::string databases[] = {
      "\xEF\xBB\xBF" "Addr1=FA:1\nnot a key\n[A]\nAddr2=FA:10\nOld2=1\nNew2=2\nCount=3\n"
      "[B]\nOld1=\xE9\nCount=1\n[a]\nCount=0\n[C]\nCount=1\nAddr5=FA:1\n",
      "[A]\nAddr1=FA:1\nOld1=1;x\nNew1=1\n[B]\n[B]\n[C]\nCount=x\n\xFF\n",
      "junk\n\xC3\n[A]\nCount=1\n",
  };
  for (const std::string& database : databases) {
    SCOPED_TRACE(database);
    std::vector<Finding> streamed;
    ProfileFile profile;
    LintDatabase(database, nullptr, &profile, [&](const Finding& f) { streamed.push_back(f); });
    EXPECT_TRUE(std::is_sorted(streamed.begin(), streamed.end(),
                               [](const Finding& a, const Finding& b) { return a.line < b.line; }));
    ASSERT_GE(streamed.size(), 4u);
    // Of the findings on one line, those about the bytes come first.
    for (size_t i = 0; i < streamed.size(); ++i) {
      const Code code = streamed[i].code;
      if (code != Code::kByteOrderMark && code != Code::kNotUtf8) continue;
      for (size_t j = 0; j < i; ++j) EXPECT_LT(streamed[j].line, streamed[i].line) << i;
    }
  }
}

// The lint holds a few dozen bytes for each section of the database and
// each entry of the section it is in, however long their names and values,
// and nothing of the file's text: counted as the most heap it holds at
// once, on databases of many sections with long names, and of one large
// section with long values and with short ones.
TEST(LintDatabase, MemoryGrowsWithSectionsAndEntriesNotWithText) {
  struct Case {
    const char* name;
    std::string database;
    size_t sections, entries;
  };
  // Entries of `bytes` bytes each, none of them a finding.
  const auto entries = [](size_t count, size_t bytes, const std::string& memo) {
    const std::string old_bytes = testing::Repeat("AA ", bytes - 1) + "AA";
    const std::string new_bytes = testing::Repeat("BB ", bytes - 1) + "BB";
    std::string text = "[A12]\nSize=1\nCount=" + std::to_string(count) + "\n";
    for (size_t n = 1; n <= count; ++n) {
      const std::string number = std::to_string(n);
      text += "Addr" + number + "=FA:" + std::to_string(n * 40) + "\nOld" + number + "=" +
              old_bytes + "\nNew" + number + "=" + new_bytes + "\nMemo" + number + "=" + memo +
              "\n";
    }
    return text;
  };
  std::string long_names;
  for (size_t n = 0; n < 20000; ++n)
    long_names += "[" + std::string(190, 's') + std::to_string(1000000 + n) + "]\nSize=1\n"
                  "Count=1\nAddr1=FA:10\nOld1=01\nNew1=02\n";
  const Case cases[] = {
      {"20,000 sections named in 200 characters", long_names, 20000, 20000},
      {"a section of 30,000 entries of long values", entries(30000, 32, std::string(127, 'm')),
       1, 30000},
      {"the same with short values", entries(30000, 1, "m"), 1, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileFile profile;
    DatabaseSize size;
    size_t findings = 0;
    const testing::HeapPeak peak;
    LintDatabase(c.database, nullptr, &profile, [&](const Finding&) { ++findings; }, &size);
    const size_t held = peak.Grown();
    EXPECT_EQ(size.sections, c.sections);
    EXPECT_EQ(findings, 0u);
    EXPECT_LT(held, 64 * (c.sections + c.entries) + (64 << 10)) << held;
  }
}

TEST(LintDatabase, HandsBackTheFileAsRead) {
  ProfileFile profile;
  LintDatabase("\xEF\xBB\xBF" + kGood, &profile);
  EXPECT_EQ(profile.encoding(), ProfileFile::Encoding::kUtf8WithMark);
  EXPECT_EQ(profile.Find(u"a12", u"new1"), u"EB 0C");
}

TEST(FindSectionLines, FirstSectionOfTheNameAndFirstLineOfEachKey) {
  ProfileFile profile;
  LintDatabase(
      "[B]\nAddr1=1\n[a12]\nCOUNT=1\nAddr1=FA:1\naddr1=FA:2\nOld2=1\nMemo=x\n[A12]\nOld1=1\n",
      &profile);
  SectionLines lines = FindSectionLines(profile, u"A12", 2);
  EXPECT_EQ(lines.header, 3u);
  EXPECT_EQ(lines.LineOf(KeyName::Kind::kCount), 4u);
  EXPECT_EQ(lines.LineOf(EntryKey::kAddr, 1), 5u);
  EXPECT_EQ(lines.LineOf(EntryKey::kOld, 2), 7u);
  EXPECT_FALSE(lines.LineOf(EntryKey::kOld, 1).has_value());
  EXPECT_FALSE(lines.LineOf(KeyName::Kind::kSize).has_value());
  // Entries past those a run can reach are left out.
  lines = FindSectionLines(profile, u"A12", 1);
  EXPECT_FALSE(lines.LineOf(EntryKey::kOld, 2).has_value());
  EXPECT_EQ(lines.LineOf(EntryKey::kAddr, 1), 5u);
  EXPECT_FALSE(FindSectionLines(profile, u"C", 1).header.has_value());
}

}  // namespace
}  // namespace kestrel
