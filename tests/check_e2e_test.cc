// Runs the built kestrel-check beside kestrel in a scratch directory: the
// lint table, a dry run for every verdict on the fixture image (nothing may
// be created or changed, and kestrel must then do exactly what was
// predicted), the guide's examples, the JSON report, unreadable inputs.
//
// KESTREL_CHECK_EXE names kestrel-check and KESTREL_EXE kestrel; under
// Wine (KESTREL_RUNNER) both are the Windows builds.
#include <gtest/gtest.h>

#include <functional>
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
  std::string binding;             // what the binding line says after "IMAGE: "
  std::vector<std::string> paste;  // the lines that would bind the section
  std::string why;  // what the final line says before "kestrel would end"
  std::vector<std::string> other_lines;
};

std::string VerdictOf(const std::string& text) {
  for (const char* verdict : {"would apply", "already applied", "mismatch", "invalid entry"})
    if (text.rfind(verdict, 0) == 0) return verdict;
  if (text.find("lies outside every section") != std::string::npos) return "no section";
  if (text.find("lies in the uninitialised part of section") != std::string::npos)
    return "no file bytes";
  if (text.find("reach past the end") != std::string::npos) return "past end";
  return "?";
}

CheckOutput Parse(const Result& result) {
  static const std::regex finding(R"(^(.+):(\d+): (error|warning|note) (KC\d{3}): .+$)");
  static const std::regex binding(
      R"(^.+: (note|error): \S+: ((the right file|wrong file|invalid binding|section \[).*)$)");
  static const std::regex paste(R"(^(Size|SHA256)=.*$)");
  static const std::regex entry(R"(^.+: (note|error): \S+ entry (\d+): (.+)$)");
  static const std::regex not_reached(R"(^.+: note: \S+ (entr(y|ies) .+): not reached$)");
  static const std::regex last(
      R"(^\S+: (note|error): (.+: )?kestrel would end with status (\d+): (.*)$)");
  CheckOutput out;
  out.result = result;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, finding)) {
      out.findings.push_back({std::stoul(m[2]), m[4], m[3]});
    } else if (std::regex_match(line, m, binding)) {
      out.binding = m[2];
      EXPECT_EQ(m[1] == "note", m[3] == "the right file" || m[3] == "section [") << line;
    } else if (std::regex_match(line, m, paste)) {
      out.paste.push_back(line);
    } else if (std::regex_match(line, m, not_reached)) {
      out.not_reached = m[1];
    } else if (std::regex_match(line, m, entry)) {
      out.entries.push_back({std::stoi(m[2]), VerdictOf(m[3]), m[3]});
      EXPECT_EQ(m[1] == "note", out.entries.back().verdict == "would apply") << line;
    } else if (std::regex_match(line, m, last)) {
      out.predicted_status = std::stoi(m[3]);
      out.predicted_message = m[4];
      out.why = m[2];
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
    warnings = warnings || f.severity == testing::kWarning;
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

// The fixture with a .bss at VA 0x416000 that has no bytes in the file.
std::string BssImage() {
  std::string image = testing::BuildPe(0x400000, {{0x200, 0x1000, 0x200, 0x200, ".text"},
                                                  {0x200, 0x2000, 0x200, 0x400, ".data"},
                                                  {0x24DE0, 0x16000, 0, 0, ".bss"}});
  const size_t headers = image.size();
  image.resize(0x600);
  for (size_t i = headers; i < image.size(); ++i) image[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return image;
}

struct DryRow {
  const char* name;
  std::string database;
  std::vector<std::string> verdicts;
  int status;
  std::string image = FixtureImage();
  std::string not_reached = "";
  // How the binding line starts; empty when the run ends before it.
  std::string binding = "section [A12] is bound to no file";
};

// The fixture's .text is VA 0x401000 at 0x200, .data VA 0x402000 at 0x400,
// in 0x600 bytes; byte i of the sections holds (7i + 3) & 0xFF.
TEST_F(CheckEndToEnd, DryRunsAgreeWithTheRealRun) {
  const std::string img = FixtureImage();
  const std::string text_old = Hex(img, 0x210, 2), data_old = Hex(img, 0x420, 1);
  const std::string two = "[A12]\nCount=2\nAddr1=VA:00401010\nOld1=" + text_old +
                          "\nNew1=EB 0C\nMemo1=jump\nAddr2=FA:00000420\nOld2=" + data_old +
                          "\nNew2=90\n";
  const std::string sha = Sha256Sum(img);
  const std::string bound = "[A12]\nSize=1536\nSHA256=" + sha + "\n";
  std::string outside = img;
  outside[0x5FF] = static_cast<char>(~outside[0x5FF]);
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
      {"VA in a section the file has no bytes for",
       "[A12]\nCount=1\nAddr1=VA:00416020\nOld1=00 00 00 00\nNew1=01 00 00 00\n",
       {"no file bytes"}, 102, BssImage()},
      {"no section for the image", "[B12]\nCount=1\n", {}, 101, img, "", ""},
      {"Count below 1", "[A12]\nCount=0\n", {}, 101, img, "", ""},
      {"bound, the right file", bound + two.substr(6), {"would apply", "would apply"}, 0, img, "",
       "the right file: Size and SHA256 match"},
      {"bound, a byte differs outside every entry", bound + two.substr(6), {}, 102, outside,
       "entries 1 to 2", "wrong file: SHA256 differs: expected " + sha + ", found " +
       Sha256Sum(outside)},
      {"bound, one byte shorter", bound + two.substr(6), {}, 102, img.substr(0, 0x5FF),
       "entries 1 to 2", "wrong file: Size differs: expected 1536, found 1535"},
      {"bound by a Size that cannot be read", "[A12]\nSize=0x600\n" + two.substr(6), {}, 103,
       img, "entries 1 to 2", "invalid binding: Size cannot be read"},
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
    EXPECT_EQ(out.binding.substr(0, row.binding.size()), row.binding) << out.result.out;
    EXPECT_EQ(out.binding.empty(), row.binding.empty()) << out.result.out;
    // An unbound section gets the lines that bind it to this very image.
    const std::vector<std::string> paste = {
        "Size=" + std::to_string(row.image.size()), "SHA256=" + Sha256Sum(row.image)};
    EXPECT_EQ(out.paste, row.binding.rfind("section [", 0) == 0 ? paste
                                                                : std::vector<std::string>{})
        << out.result.out;
    EXPECT_TRUE(out.other_lines.empty()) << out.result.out;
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

// What makes the copy be refused before anything is written: the dry run
// says why, and kestrel then ends as predicted with the name untouched.
TEST_F(CheckEndToEnd, CopyRefusalsAgreeWithTheRealRun) {
  const std::string img = FixtureImage();
  const std::string db = "[A12]\nCount=1\nAddr1=FA:420\nOld1=" + Hex(img, 0x420, 1) + "\nNew1=01\n";
  struct Row {
    const char* name;
    std::function<void(Sandbox&)> setup;
    std::string image;  // its path in the sandbox
    std::string why;
    bool as_nobody = false;
    const char* linux_only = nullptr;
  };
  const Row rows[] = {
      {"a directory at the name",
       [](Sandbox& box) { fs::create_directory(box / "A12_Fixed.exe"); }, "A12.exe",
       "a directory is at A12_Fixed.exe: "},
      {"the image is a link to its own _Fixed name",
       [&](Sandbox& box) {
         fs::remove(box / "A12.exe");
         WriteFile(box / "A12_Fixed.exe", img);
         fs::create_symlink("A12_Fixed.exe", box / "A12.exe");
       },
       "A12.exe", "the image is reached through A12_Fixed.exe: ", false,
       "Wine shows a Linux link as the file it points to"},
      {"a folder this user cannot write in",
       [&](Sandbox& box) {
         fs::create_directory(box / "ro");
         WriteFile(box / "ro" / "A12.exe", img);
       },
       "ro/A12.exe", "this user cannot create files in the folder of ro/A12_Fixed.exe: ", true,
       "another user needs Linux"},
      {"a folder this user can write in",
       [&](Sandbox& box) {
         fs::create_directory(box / "rw");
         fs::permissions(box / "rw", fs::perms::all);
         WriteFile(box / "rw" / "A12.exe", img);
       },
       "rw/A12.exe", "", true, "another user needs Linux"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (UnderWine() && row.linux_only) continue;
    Box box;
    box.sandbox.Database(db);
    WriteFile(box.sandbox / "A12.exe", img);
    row.setup(box.sandbox);
    const std::string output = row.image.substr(0, row.image.size() - 4) + "_Fixed.exe";
    const bool had_output = fs::exists(fs::symlink_status(box.sandbox / output));
    const auto before = Snapshot(box.sandbox.root());
    const CheckOutput out = box.Check({row.image}, {.input = std::nullopt,
                                                    .as_nobody = row.as_nobody});
    EXPECT_EQ(Snapshot(box.sandbox.root()), before) << "the dry run created or changed a file";
    const int status = row.why.empty() ? 0 : 2;
    EXPECT_EQ(out.predicted_status, status) << out.result.out;
    EXPECT_EQ(out.why, row.why) << out.result.out;
    EXPECT_EQ(out.result.status, status == 0 ? 0 : 2) << out.result.out;
    if (status == 2) {
      EXPECT_EQ(out.predicted_message, "Cannot Copy File.");
    }
    const Result real =
        box.sandbox.Run({row.image}, {.input = std::nullopt, .as_nobody = row.as_nobody});
    EXPECT_EQ(real.status, status) << real.out;
    if (status == 2) {
      EXPECT_EQ(Snapshot(box.sandbox.root()), before) << "the refused run changed a file";
    } else {
      EXPECT_FALSE(had_output);
      EXPECT_EQ(ReadFile(box.sandbox / output), Patched(img, 0x420, "\x01"));
    }
  }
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
            "examples/Kestrel.ini:9: note: examples/DEMO01.exe: the right file: Size and SHA256 "
            "match\n"
            "examples/Kestrel.ini:14: note: examples/DEMO01.exe entry 1: would apply at file "
            "offset 00000207 (VA 00401007): found 74 0C, writes EB 0C\n"
            "examples/Kestrel.ini:20: note: examples/DEMO01.exe entry 2: would apply at file "
            "offset 00000410: found 00, writes 01\n"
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
  ASSERT_EQ(findings.items.size(), 2u) << r.out;
  EXPECT_EQ(findings[0]["line"].number, 1);
  EXPECT_EQ(findings[0]["code"].string, "KC803");
  EXPECT_EQ(findings[0]["severity"].string, "note");
  EXPECT_EQ(findings[1]["line"].number, 5);
  EXPECT_EQ(findings[1]["code"].string, "KC601");
  EXPECT_EQ(findings[1]["severity"].string, "error");
  const auto& images = (*doc)["images"];
  ASSERT_EQ(images.items.size(), 2u);
  EXPECT_EQ(images[0]["section"].string, "A12");
  // The image's own Size and SHA256, the values that would bind it.
  EXPECT_EQ(images[0]["size"].number, 0x600);
  EXPECT_EQ(images[0]["sha256"].string, Sha256Sum(FixtureImage()));
  EXPECT_EQ(images[0]["binding"]["verdict"].string, "unbound");
  EXPECT_EQ(images[0]["binding"]["sha256"].kind, testing::JsonValue::Kind::kNull);
  EXPECT_EQ(images[0]["entries"][0]["verdict"].string, "mismatch");
  EXPECT_EQ(images[0]["entries"][0]["new"].string, "EB 0C 00 00 00 00 00 00");
  // Windows reads a file without a UTF-16 mark in the ANSI code page, which
  // the programs' manifest makes UTF-8.
  EXPECT_EQ(images[0]["entries"][0]["memo"].string, "caf\xC3\xA9");
  EXPECT_EQ(images[0]["status"].number, 102);
  EXPECT_EQ(images[1]["readable"].kind, testing::JsonValue::Kind::kBool);
  EXPECT_FALSE(images[1]["readable"].boolean);
  EXPECT_EQ(images[1]["status"].number, 1);
  EXPECT_EQ(images[1]["sha256"].kind, testing::JsonValue::Kind::kNull);
  EXPECT_EQ(images[1]["binding"].kind, testing::JsonValue::Kind::kNull);

  // Bound to another file: both values given and found.
  box.sandbox.Database("[A12]\nSize=1536\nSHA256=" + std::string(64, 'a') + "\nCount=1\n");
  const auto other = testing::ParseJson(
      box.sandbox.RunProgram(box.check, {"--json", "A12.exe"}).out);
  ASSERT_TRUE(other.has_value());
  const auto& binding = (*other)["images"][0]["binding"];
  EXPECT_EQ(binding["verdict"].string, "sha256-differs");
  EXPECT_EQ(binding["line"].number, 3);
  EXPECT_EQ(binding["size"].number, 1536);
  EXPECT_EQ(binding["sha256"].string, std::string(64, 'A'));
  EXPECT_EQ((*other)["images"][0]["sha256"].string, Sha256Sum(FixtureImage()));
  EXPECT_EQ((*other)["images"][0]["status"].number, 102);
  EXPECT_EQ((*doc)["status"].number, 3);
  EXPECT_EQ((*doc)["errors"].number, 1);
}

// Names that are not ASCII are printed as kestrel prints them: UTF-8 in
// the text report, and always valid, escaped JSON.
TEST_F(CheckEndToEnd, NamesThatAreNotAscii) {
  Box box;
  // UTF-16LE, which Windows and Linux read alike.
  std::u16string text = u"[\u00C412]\r\nCount=1\r\nAddr1=FA:0\r\nOld1=4D\r\nNew1=4D\r\n";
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
  box.sandbox.Database("[A\xFF]\nCount=1\nAddr1=FA:0\nOld1=4D\nNew1=4D\n");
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
