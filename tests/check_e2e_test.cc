// Runs the built kestrel-check beside kestrel in a scratch directory: the
// lint table, a dry run for every verdict on the fixture image (nothing may
// be created or changed, and kestrel must then do exactly what was
// predicted), the guide's examples, the JSON report, unreadable inputs.
//
// KESTREL_CHECK_EXE names kestrel-check and KESTREL_EXE kestrel; under
// Wine (KESTREL_RUNNER) both are the Windows builds.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check/finding.h"
#include "check_lint_cases.h"
#include "e2e_harness.h"
#include "json_reader.h"
#include "text/text.h"

namespace kestrel {
namespace {

using testing::LintFinding;

// What the text report says, line by line.
struct EntryLine {
  int number = 0;
  std::string verdict;  // "would apply", "already applied", "mismatch", ...
  std::string text;
};

struct CheckOutput {
  Result result;
  std::vector<LintFinding> findings;
  std::vector<EntryLine> entries;
  std::string not_reached;       // "entries 3 to 4", when some were not
  int predicted_status = -1;     // of the final line
  std::string predicted_message;
  std::vector<std::string> other_lines;
};

std::string VerdictOf(const std::string& text) {
  for (const char* verdict : {"would apply", "already applied", "mismatch", "invalid entry"})
    if (text.rfind(verdict, 0) == 0) return verdict;
  if (text.find("lies outside every section") != std::string::npos) return "no section";
  if (text.find("reach past the end") != std::string::npos) return "past end";
  return "?";
}

CheckOutput Parse(const Result& result) {
  static const std::regex finding(R"(^(.+):(\d+): (error|warning) (KC\d{3}): .+$)");
  static const std::regex entry(R"(^.+: (note|error): \S+ entry (\d+): (.+)$)");
  static const std::regex not_reached(R"(^.+: note: \S+ (entr(y|ies) .+): not reached$)");
  static const std::regex last(
      R"(^\S+: (note|error): (no such file: |cannot be read: )?kestrel would end with status (\d+): (.*)$)");
  CheckOutput out;
  out.result = result;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, finding)) {
      out.findings.push_back({std::stoul(m[2]), m[4], m[3]});
    } else if (std::regex_match(line, m, not_reached)) {
      out.not_reached = m[1];
    } else if (std::regex_match(line, m, entry)) {
      out.entries.push_back({std::stoi(m[2]), VerdictOf(m[3]), m[3]});
      EXPECT_EQ(m[1] == "note", out.entries.back().verdict == "would apply") << line;
    } else if (std::regex_match(line, m, last)) {
      out.predicted_status = std::stoi(m[3]);
      out.predicted_message = m[4];
      EXPECT_EQ(m[1] == "note", out.predicted_status == 0) << line;
    } else {
      out.other_lines.push_back(line);
    }
  }
  return out;
}

// What the exit status must be for what was found.
int ExpectedExit(const std::vector<LintFinding>& findings, int predicted_status = 0) {
  if (predicted_status != 0) return 2;
  bool warnings = false;
  for (const LintFinding& f : findings) {
    if (f.severity == testing::kError) return 2;
    warnings = true;
  }
  return warnings ? 1 : 0;
}

// Every file and directory under the sandbox with its bytes, but the
// harness's own standard input and error files.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(root).string();
    if (name == ".stdin" || name == ".stderr") continue;
    files[name] = e.is_regular_file() ? ReadFile(e.path()) : "<not a regular file>";
  }
  return files;
}

// Bytes from "EB 0C".
std::string FromHex(const std::string& text) {
  std::string bytes;
  std::istringstream in(text);
  for (std::string b; in >> b;) bytes.push_back(static_cast<char>(std::stoul(b, nullptr, 16)));
  return bytes;
}

class CheckEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("KESTREL_CHECK_EXE").empty() || Env("KESTREL_EXE").empty())
      GTEST_SKIP() << "KESTREL_CHECK_EXE or KESTREL_EXE is not set";
  }
};

// A sandbox with kestrel and kestrel-check side by side.
struct Box {
  Sandbox sandbox;
  fs::path check = sandbox.AddProgram("KESTREL_CHECK_EXE");
  CheckOutput Check(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return Parse(sandbox.RunProgram(check, args, options));
  }
};

TEST_F(CheckEndToEnd, LintTable) {
  for (const testing::LintCase& c : testing::LintCases()) {
    SCOPED_TRACE(c.name);
    Box box;
    box.sandbox.Database(c.database);
    const CheckOutput out = box.Check({"--db", "Kestrel.ini"});
    EXPECT_EQ(out.findings, c.findings) << out.result.out;
    EXPECT_EQ(out.result.status, ExpectedExit(c.findings));
    EXPECT_TRUE(out.other_lines.empty()) << out.result.out;
  }
}

struct DryRow {
  const char* name;
  std::string database;
  std::vector<std::string> verdicts;
  int status;
  std::string image = FixtureImage();
  std::string not_reached = "";
};

// The fixture's .text is VA 0x401000 at 0x200, .data VA 0x402000 at 0x400,
// in 0x600 bytes; byte i of the sections holds (7i + 3) & 0xFF.
TEST_F(CheckEndToEnd, DryRunsAgreeWithTheRealRun) {
  const std::string img = FixtureImage();
  const std::string text_old = Hex(img, 0x210, 2), data_old = Hex(img, 0x420, 1);
  const std::string two = "[A12]\nCount=2\nAddr1=VA:00401010\nOld1=" + text_old +
                          "\nNew1=EB 0C\nMemo1=jump\nAddr2=FA:00000420\nOld2=" + data_old +
                          "\nNew2=90\n";
  const DryRow rows[] = {
      {"would apply, VA and FA", two, {"would apply", "would apply"}, 0},
      {"a later entry builds on an earlier one",
       "[A12]\nCount=2\nAddr1=FA:420\nOld1=" + data_old +
           "\nNew1=01\nAddr2=FA:420\nOld2=01\nNew2=02\n",
       {"would apply", "would apply"}, 0},
      {"already applied: the image was patched before", two,
       {"already applied"}, 102, Patched(img, 0x210, "\xEB\x0C"), "entry 2"},
      {"mismatch", "[A12]\nCount=3\nAddr1=FA:420\nOld1=" + data_old +
                       "\nNew1=01\nAddr2=FA:421\nOld2=00 00\nNew2=01\nAddr3=FA:0\nOld3=4D\nNew3=4D\n",
       {"would apply", "mismatch"}, 102, img, "entry 3"},
      {"invalid entry", "[A12]\nCount=2\nAddr1=FA:420\nOld1=" + data_old + "\nNew1=01\nAddr2=FA\n",
       {"would apply", "invalid entry"}, 103},
      {"VA outside every section", "[A12]\nCount=1\nAddr1=VA:00400010\nOld1=00\nNew1=01\n",
       {"no section"}, 102},
      {"past the end", "[A12]\nCount=1\nAddr1=FA:000005FF\nOld1=" + Hex(img, 0x5FF, 1) +
                           "\nNew1=01 02\n",
       {"past end"}, 102},
      {"no section for the image", "[B12]\nCount=1\n", {}, 101},
      {"Count below 1", "[A12]\nCount=0\n", {}, 101},
  };
  for (const DryRow& row : rows) {
    SCOPED_TRACE(row.name);
    Box box;
    box.sandbox.Database(row.database);
    WriteFile(box.sandbox / "A12.exe", row.image);
    const auto before = Snapshot(box.sandbox.root());
    // The database beside kestrel-check, found as kestrel finds it.
    const CheckOutput out = box.Check({"A12.exe"});
    EXPECT_EQ(Snapshot(box.sandbox.root()), before) << "the dry run created or changed a file";

    std::vector<std::string> verdicts;
    for (const EntryLine& e : out.entries) verdicts.push_back(e.verdict);
    EXPECT_EQ(verdicts, row.verdicts) << out.result.out;
    EXPECT_EQ(out.not_reached, row.not_reached) << out.result.out;
    EXPECT_EQ(out.predicted_status, row.status) << out.result.out;
    EXPECT_EQ(out.result.status, ExpectedExit(out.findings, row.status)) << out.result.out;

    // Now the real run on the same files.
    const Result real = box.sandbox.Run({"A12.exe"});
    EXPECT_EQ(real.status, out.predicted_status) << real.out;
    std::string last = real.out;
    std::replace(last.begin(), last.end(), '\n', ' ');
    if (row.status == 0) {
      EXPECT_EQ(out.predicted_message, "Fix Completed!");
      std::string expected = row.image;
      static const std::regex apply(R"(would apply at file offset ([0-9A-F]{8}).*, writes (.+)$)");
      for (const EntryLine& e : out.entries) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(e.text, m, apply)) << e.text;
        expected = Patched(expected, std::stoul(m[1], nullptr, 16), FromHex(m[2]));
      }
      EXPECT_EQ(ReadFile(box.sandbox / "A12_Fixed.exe"), expected);
    } else {
      // The last line, without its line break, ends with the predicted message.
      EXPECT_TRUE(!last.empty() && std::string_view(last).substr(0, last.size() - 1)
                                       .ends_with(out.predicted_message))
          << real.out << "\npredicted: " << out.predicted_message;
      EXPECT_FALSE(fs::exists(box.sandbox / "A12_Fixed.exe"));
    }
    EXPECT_EQ(ReadFile(box.sandbox / "A12.exe"), row.image);
  }
}

TEST_F(CheckEndToEnd, InputsThatCannotBeRead) {
  Box box;
  box.sandbox.Database("[A12]\nCount=1\nAddr1=FA:0\nOld1=4D\nNew1=4D\n");
  fs::create_directory(box.sandbox / "A12.exe");
  // An image that is a directory: kestrel could not copy it.
  CheckOutput out = box.Check({"A12.exe"});
  EXPECT_EQ(out.result.status, 3);
  EXPECT_EQ(out.predicted_status, 2);
  EXPECT_EQ(out.predicted_message, "Cannot Copy File.");
  EXPECT_EQ(box.sandbox.Run({"A12.exe"}).status, 2);
  // An image that is not there.
  out = box.Check({"B12.exe"});
  EXPECT_EQ(out.result.status, 3);
  EXPECT_EQ(out.predicted_status, 1);
  EXPECT_EQ(out.predicted_message, "The File Not Exist: [B12.exe]");
  EXPECT_EQ(box.sandbox.Run({"B12.exe"}).status, 1);
  // A database that is not there, or is a directory.
  for (const char* db : {"none.ini", "A12.exe"}) {
    out = box.Check({"--db", db});
    EXPECT_EQ(out.result.status, 3) << db;
    EXPECT_EQ(out.result.out, std::string(db) + ": error: cannot read the database\n");
  }
  // A wrong command line.
  EXPECT_EQ(box.Check({"--frobnicate"}).result.status, 4);
}

TEST_F(CheckEndToEnd, ShippedExampleWouldApplyEveryEntry) {
  const fs::path source = KESTREL_SOURCE_DIR;
  Box box;
  fs::create_directory(box.sandbox / "examples");
  for (const char* name : {"Kestrel.ini", "DEMO01.exe"})
    fs::copy_file(source / "examples" / name, box.sandbox / "examples" / name);
  const CheckOutput out = box.Check({"--db", "examples/Kestrel.ini", "examples/DEMO01.exe"});
  EXPECT_EQ(out.result.status, 0) << out.result.out;
  EXPECT_TRUE(out.findings.empty()) << out.result.out;
  ASSERT_EQ(out.entries.size(), 2u) << out.result.out;
  for (const EntryLine& e : out.entries) EXPECT_EQ(e.verdict, "would apply") << e.text;
  EXPECT_EQ(out.result.out,
            "examples/Kestrel.ini:9: note: examples/DEMO01.exe entry 1: would apply at file "
            "offset 00000207 (VA 00401007): found 74 0C, writes EB 0C\n"
            "examples/Kestrel.ini:15: note: examples/DEMO01.exe entry 2: would apply at file "
            "offset 00000410: found 00, writes 01\n"
            "examples/Kestrel.ini:15: note KC904: examples/DEMO01.exe entry 2: Old2 (00) occurs "
            "1451 times in the image, also at file offset 00000002: a shifted address would match "
            "too\n"
            "examples/DEMO01.exe: note KC902: the PE CheckSum is 0 (not set), in the image and in "
            "the copy\n"
            "examples/DEMO01.exe: note: kestrel would end with status 0: Fix Completed!\n");
}

// Every example in the guide: the findings its marker names (none when it
// names none) and the status kestrel would end with.
TEST_F(CheckEndToEnd, GuideExamples) {
  const fs::path source = KESTREL_SOURCE_DIR;
  const std::string guide = ReadFile(source / "docs" / "database.md");
  static const std::regex marker(
      R"(<!-- example: (\S+) status=(\d+)(?: check=([A-Z0-9,]+))? -->\n```ini\n([^`]*)```)");
  size_t examples = 0;
  for (std::sregex_iterator it(guide.begin(), guide.end(), marker), end; it != end; ++it) {
    const std::smatch& m = *it;
    SCOPED_TRACE(m[4].str());
    Box box;
    box.sandbox.Database(m[4]);
    const std::string image = m[1];
    fs::copy_file(source / "examples" / image, box.sandbox / image);
    const CheckOutput out = box.Check({image});
    std::set<std::string> codes, expected;
    for (const LintFinding& f : out.findings) codes.insert(f.code);
    std::istringstream names(m[3].str());
    for (std::string code; std::getline(names, code, ',');) expected.insert(code);
    EXPECT_EQ(codes, expected) << out.result.out;
    EXPECT_EQ(out.predicted_status, std::stoi(m[2])) << out.result.out;
    EXPECT_EQ(out.result.status, ExpectedExit(out.findings, out.predicted_status));
    ++examples;
  }
  EXPECT_GE(examples, 6u);
}

// Every code is explained in the guide and the manual page, with its
// severity in the guide.
TEST_F(CheckEndToEnd, EveryCodeIsDocumented) {
  const fs::path source = KESTREL_SOURCE_DIR;
  const std::string guide = ReadFile(source / "docs" / "database.md");
  const std::string manual = ReadFile(source / "docs" / "kestrel-check.1");
  for (Code code : kAllCodes) {
    const std::string name = EncodeUtf8(CodeName(code));
    const std::string row = "| " + name + " | " + EncodeUtf8(SeverityName(SeverityOf(code))) + " |";
    EXPECT_NE(guide.find(row), std::string::npos) << row;
    EXPECT_NE(manual.find(".B " + name), std::string::npos) << name;
  }
}

TEST_F(CheckEndToEnd, JsonReport) {
  Box box;
  const std::string db = testing::kLintHead + "Old1=74\nNew1=EB 0C ; jmp\nMemo1=\"caf\xC3\xA9\"\n";
  box.sandbox.Database(db);
  WriteFile(box.sandbox / "A12.exe", FixtureImage());
  const Result r = box.sandbox.RunProgram(box.check, {"--json", "A12.exe", "none.exe"});
  EXPECT_EQ(r.status, 3);
  const auto doc = testing::ParseJson(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  const auto& findings = (*doc)["findings"];
  ASSERT_EQ(findings.items.size(), 1u) << r.out;
  EXPECT_EQ(findings[0]["line"].number, 5);
  EXPECT_EQ(findings[0]["code"].string, "KC601");
  EXPECT_EQ(findings[0]["severity"].string, "error");
  const auto& images = (*doc)["images"];
  ASSERT_EQ(images.items.size(), 2u);
  EXPECT_EQ(images[0]["section"].string, "A12");
  EXPECT_EQ(images[0]["entries"][0]["verdict"].string, "mismatch");
  EXPECT_EQ(images[0]["entries"][0]["new"].string, "EB 0C 00 00 00 00 00 00");
  // Windows reads a file without a UTF-16 mark in the ANSI code page, which
  // the programs' manifest makes UTF-8.
  EXPECT_EQ(images[0]["entries"][0]["memo"].string, "caf\xC3\xA9");
  EXPECT_EQ(images[0]["status"].number, 102);
  EXPECT_EQ(images[1]["readable"].kind, testing::JsonValue::Kind::kBool);
  EXPECT_FALSE(images[1]["readable"].boolean);
  EXPECT_EQ(images[1]["status"].number, 1);
  EXPECT_EQ((*doc)["status"].number, 3);
  EXPECT_EQ((*doc)["errors"].number, 1);
}

// Names that are not ASCII are printed as kestrel prints them: UTF-8 in
// the text report, and always valid, escaped JSON.
TEST_F(CheckEndToEnd, NamesThatAreNotAscii) {
  Box box;
  // UTF-16LE, which Windows and Linux read alike.
  std::u16string text = u"[\u00C412]\r\nCount=1\r\nAddr1=FA:0\r\nOld1=4D\r\nNew1=4E\r\n";
  box.sandbox.Database(testing::Utf16LeFile(text));
  WriteFile(box.sandbox / "\xC3\x84" "12.exe", FixtureImage());
  const CheckOutput out = box.Check({"\xC3\x84" "12.exe"});
  EXPECT_EQ(out.result.status, 0) << out.result.out;
  ASSERT_EQ(out.entries.size(), 1u) << out.result.out;
  EXPECT_NE(out.result.out.find(": note: \xC3\x84" "12.exe entry 1: would apply"),
            std::string::npos)
      << out.result.out;
  const Result json = box.sandbox.RunProgram(box.check, {"--json", "\xC3\x84" "12.exe"});
  const auto doc = testing::ParseJson(json.out);
  ASSERT_TRUE(doc.has_value()) << json.out;
  EXPECT_EQ((*doc)["images"][0]["section"].string, "\xC3\x84" "12");

  if (UnderWine()) return;
  // A file name that is not UTF-8 comes back as the same bytes in text, and
  // as an escape in JSON; invalid bytes in the database are reported.
  box.sandbox.Database("[A\xFF]\nCount=1\nAddr1=FA:0\nOld1=4D\nNew1=4E\n");
  WriteFile(box.sandbox / "A\xFF.exe", FixtureImage());
  const CheckOutput raw = box.Check({"A\xFF.exe"});
  EXPECT_NE(raw.result.out.find(": note: A\xFF.exe entry 1: would apply"), std::string::npos)
      << raw.result.out;
  const Result raw_json = box.sandbox.RunProgram(box.check, {"--json", "A\xFF.exe"});
  const auto raw_doc = testing::ParseJson(raw_json.out);
  ASSERT_TRUE(raw_doc.has_value()) << raw_json.out;
  EXPECT_EQ((*raw_doc)["images"][0]["image"].string, "A\\uDCFF.exe");
  EXPECT_EQ((*raw_doc)["findings"][0]["code"].string, "KC102");
}

TEST_F(CheckEndToEnd, ReportThatCannotBeWritten) {
  if (UnderWine()) GTEST_SKIP() << "/dev/full is a Linux device";
  Box box;
  box.sandbox.Database(testing::kLintGood + "Foo=1\n");  // something to report
  RunOptions full;
  full.full_stdout = true;
  const Result r = box.sandbox.RunProgram(box.check, {"--db", "Kestrel.ini"}, full);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "kestrel-check: cannot write the report: No space left on device\n");
  // Started with standard output closed, it never writes into a file it
  // opened in its place.
  RunOptions closed;
  closed.closed_stdout = true;
  const Result c = box.sandbox.RunProgram(box.check, {"--db", "Kestrel.ini"}, closed);
  EXPECT_EQ(c.status, 3);
  EXPECT_EQ(c.err, "kestrel-check: cannot write the report: Bad file descriptor\n");
  EXPECT_EQ(ReadFile(box.sandbox / "Kestrel.ini"), testing::kLintGood + "Foo=1\n");
}

}  // namespace
}  // namespace kestrel
