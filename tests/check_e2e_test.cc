// Runs the built kestrel-check beside kestrel in a scratch directory: the
// lint table, a dry run for every verdict on the fixture image (nothing may
// be created or changed, and kestrel must then do exactly what was
// predicted), the guide's examples, the JSON report, unreadable inputs.
//
// KESTREL_CHECK_EXE names kestrel-check and KESTREL_EXE kestrel; under
// Wine (KESTREL_RUNNER) both are the Windows builds.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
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
  // The dry run's notes on the image (KC9xx); its warnings and errors are
  // among `findings`, at line 0 when they name none.
  std::vector<std::string> image_notes;
  std::string binding;             // what the binding line says after "IMAGE: "
  std::vector<std::string> paste;  // the lines that would bind the section
  std::vector<std::string> lookup;  // why a run finds no fixes (status 101)
  // With status 102: "already fixed by [A12]", "neither the file [A12] was
  // made for nor its fixed copy: ..." with why, "holds the New bytes of
  // every entry of [A12]" where no binding tells, or which entries the
  // image holds the New bytes of ("of [A12], entry 1 is applied ...").
  std::string fixed;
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
  static const std::regex image_finding(R"(^.+?(:(\d+))?: (error|warning|note) (KC9\d\d): .+$)");
  static const std::regex finding(R"(^(.+):(\d+): (error|warning|note) (KC\d{3}): .+$)");
  static const std::regex binding(
      R"(^.+: (note|error): \S+: ((the right file|wrong file|invalid binding|section \[).*)$)");
  static const std::regex paste(R"(^(Size|SHA256)=.*$)");
  static const std::regex lookup(
      R"(^.+: note: (kestrel looks up section|there is no database|the database |\S+: section \[.*\] has no Count$|\S+: Count ".*" reads as ).*$)");
  static const std::regex entry(R"(^.+: (note|error): \S+ entry (\d+): (.+)$)");
  static const std::regex not_reached(R"(^.+: note: \S+ (entr(y|ies) .+): not reached$)");
  static const std::regex fixed(
      R"(^.+: note: \S+( is already fixed by \[.+?\]|: of \[.+?\], .+ applied and .+ not|)"
      R"( holds the New bytes of every entry of \[.+?\]|)"
      R"( is neither the file \[.+?\] was made for nor its fixed copy: .+)(: .*)?$)");
  static const std::regex last(
      R"(^\S+: (note|error): (.+: )?kestrel would end with status (\d+): (.*)$)");
  CheckOutput out;
  out.result = result;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, image_finding)) {
      if (m[3] == "note") {
        out.image_notes.push_back(m[4]);
      } else {
        out.findings.push_back({m[2].matched ? std::stoul(m[2]) : 0, m[4], m[3]});
      }
    } else if (std::regex_match(line, m, finding)) {
      out.findings.push_back({std::stoul(m[2]), m[4], m[3]});
    } else if (std::regex_match(line, m, binding)) {
      out.binding = m[2];
      EXPECT_EQ(m[1] == "note", m[3] == "the right file" || m[3] == "section [") << line;
    } else if (std::regex_match(line, m, paste)) {
      out.paste.push_back(line);
    } else if (std::regex_match(line, m, lookup)) {
      out.lookup.push_back(line);
    } else if (std::regex_match(line, m, fixed)) {
      out.fixed = m[1];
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
    // Nothing else, but for the line that says what a clean check read.
    if (c.findings.empty()) {
      ASSERT_EQ(out.other_lines.size(), 1u) << out.result.out;
      EXPECT_TRUE(out.other_lines[0].starts_with("Kestrel.ini: ")) << out.other_lines[0];
      EXPECT_TRUE(out.other_lines[0].ends_with(": no findings")) << out.other_lines[0];
    } else {
      EXPECT_TRUE(out.other_lines.empty()) << out.result.out;
    }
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
  // What it says of an image that holds New bytes, after its name.
  std::string fixed = "";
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
       {"already applied"}, 102, Patched(img, 0x210, "\xEB\x0C"), "entry 2",
       "section [A12] is bound to no file", ": of [A12], entry 1 is applied and entry 2 is not"},
      {"the fixed copy given again, unbound: no claim, as another build could hold it", two,
       {"already applied"}, 102,
       Patched(Patched(img, 0x210, "\xEB\x0C"), 0x420, "\x90"), "entry 2",
       "section [A12] is bound to no file", " holds the New bytes of every entry of [A12]"},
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
      {"bound, and the fixed copy given again", bound + two.substr(6), {}, 102,
       Patched(Patched(img, 0x210, "\xEB\x0C"), 0x420, "\x90"), "entries 1 to 2",
       "wrong file: SHA256 differs", " is already fixed by [A12]"},
      {"bound, the New bytes in place and another byte changed", bound + two.substr(6), {}, 102,
       Patched(Patched(Patched(img, 0x210, "\xEB\x0C"), 0x420, "\x90"), 0x5FF, "\x5A"),
       "entries 1 to 2", "wrong file: SHA256 differs",
       " is neither the file [A12] was made for nor its fixed copy: the New bytes of every entry "
       "are in place, but with the Old bytes put back its SHA256 differs"},
      {"bound, the New bytes in place in a file one byte longer", bound + two.substr(6), {}, 102,
       Patched(Patched(img, 0x210, "\xEB\x0C"), 0x420, "\x90") + '\0', "entries 1 to 2",
       "wrong file: Size differs: expected 1536, found 1537",
       " is neither the file [A12] was made for nor its fixed copy: the New bytes of every entry "
       "are in place, but its Size differs"},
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
    // An unbound section gets the lines that bind it to this very image,
    // where it fixes the image.
    const std::vector<std::string> paste = {
        "Size=" + std::to_string(row.image.size()), "SHA256=" + Sha256Sum(row.image)};
    EXPECT_EQ(out.paste, row.binding.rfind("section [", 0) == 0 && row.status == 0
                             ? paste
                             : std::vector<std::string>{})
        << out.result.out;
    EXPECT_EQ(out.fixed, row.fixed) << out.result.out;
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
  // The system's reason follows.
  for (const auto& [db, why] : {std::pair{"none.ini", "No such file or directory"},
                                std::pair{"A12.exe", "Is a directory"}}) {
    out = box.Check({"--db", db});
    EXPECT_EQ(out.result.status, 3) << db;
    EXPECT_TRUE(EndsWithReason(out.result.out, std::string(db) + ": error: cannot read the database",
                               why))
        << out.result.out;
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
            "examples/Kestrel.ini:21: note: examples/DEMO01.exe entry 2: would apply at file "
            "offset 00000410: found 00 44 45 4D 4F, writes 01 44 45 4D 4F\n"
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

// The guide's tables of codes are the code table: every code once, with its
// severity and title, and none that the checker does not have; the manual
// page explains each.
TEST_F(CheckEndToEnd, EveryCodeIsDocumented) {
  const fs::path source = KESTREL_SOURCE_DIR;
  const std::string guide = ReadFile(source / "docs" / "database.md");
  const std::string manual = ReadFile(source / "docs" / "kestrel-check.1");
  static const std::regex row(R"(\n\| (KC\d+) \| ([a-z]+) \| ([^|]*) \|)");
  std::map<std::string, std::pair<std::string, std::string>> documented;
  for (std::sregex_iterator it(guide.begin(), guide.end(), row), end; it != end; ++it) {
    const auto [where, added] = documented.emplace((*it)[1], std::pair((*it)[2], (*it)[3]));
    EXPECT_TRUE(added) << where->first << " has two rows";
  }
  std::map<std::string, std::pair<std::string, std::string>> table;
  for (const FindingCodeInfo& info : kFindingCodes) {
    const std::string name = EncodeUtf8(CodeName(info.code));
    table[name] = {EncodeUtf8(SeverityName(info.severity)), EncodeUtf8(info.title)};
    EXPECT_NE(manual.find(".B " + name), std::string::npos) << name;
  }
  EXPECT_EQ(documented, table);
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

// Runs `command` through the shell; its standard output, and its status in
// `*status`.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int wstatus = ::pclose(pipe);
  if (status) *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return out;
}

// Built by append: gcc 12's -Wrestrict misreads "'" + std::string&& at -O2.
std::string Quoted(const fs::path& path) {
  std::string quoted = "'";
  quoted.append(path.string()).push_back('\'');
  return quoted;
}

// What kestrel prints, and all it does, for a file the database has no
// fixes for: these two lines on standard output, nothing on standard error.
void ExpectStatus101Unchanged(const Result& real) {
  EXPECT_EQ(real.status, 101);
  EXPECT_EQ(real.out,
            "Donot have this bios's fix information.\n"
            "Feedback to " KESTREL_SUPPORT_URL " to get help.\n");
  EXPECT_EQ(real.err, "");
}

// Lines of `text` that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

// A 101 explained: the section kestrel looks up, the database it reads
// (beside its real executable, through links), the names near the one
// looked up. kestrel's own output stays what it was.
TEST_F(CheckEndToEnd, Status101SaysWhatTheRunLookedFor) {
  const std::string image = ReadFile(fs::path(KESTREL_SOURCE_DIR) / "examples" / "DEMO01.exe");
  const std::string entry = "Count=1\nAddr1=FA:0\nOld1=4D 5A\nNew1=4D 5B\n";
  {
    SCOPED_TRACE("no database beside the programs");
    Box box;
    WriteFile(box.sandbox / "A12.exe", image);
    ExpectStatus101Unchanged(box.sandbox.Run({"A12.exe"}));
    const Result r = box.sandbox.RunProgram(box.check, {"A12.exe"});
    EXPECT_EQ(r.status, 3);
    const auto notes = LinesStartingWith(r.out, "A12.exe: note: ");
    ASSERT_EQ(notes.size(), 2u) << r.out;
    EXPECT_TRUE(notes[0].starts_with("kestrel looks up section [A12] in ")) << notes[0];
    EXPECT_TRUE(notes[0].ends_with("Kestrel.ini, beside its real executable")) << notes[0];
    EXPECT_TRUE(notes[1].starts_with("there is no database at ")) << notes[1];
  }
  {
    SCOPED_TRACE("a download renamed");
    Box box;
    box.sandbox.Database("[X58U210]\n" + entry);
    WriteFile(box.sandbox / "X58U210 (1).exe", image);
    ExpectStatus101Unchanged(box.sandbox.Run({"X58U210 (1).exe"}));
    const Result r = box.sandbox.RunProgram(box.check, {"X58U210 (1).exe"});
    EXPECT_EQ(r.status, 2);
    const auto notes = LinesStartingWith(r.out, "X58U210 (1).exe: note: ");
    ASSERT_EQ(notes.size(), 2u) << r.out;
    EXPECT_TRUE(notes[0].starts_with("kestrel looks up section [X58U210 (1)] in ")) << notes[0];
    EXPECT_EQ(notes[1],
              "the database has no section [X58U210 (1)]; the nearest: [X58U210] on line 1");
    // Named as the section is, the same image is fixed.
    fs::rename(box.sandbox / "X58U210 (1).exe", box.sandbox / "X58U210.exe");
    EXPECT_EQ(box.sandbox.Run({"X58U210.exe"}).status, 0);
  }
  if (UnderWine()) return;  // links and Linux file names from here on

  {
    SCOPED_TRACE("the programs reached through links, the database beside the links");
    Sandbox sandbox("real");
    const fs::path check = sandbox.AddProgram("KESTREL_CHECK_EXE");
    const fs::path bin = sandbox / "bin";
    fs::create_directory(bin);
    fs::create_symlink(sandbox / "real" / fs::path(Env("KESTREL_EXE")).filename(), bin / "kestrel");
    fs::create_symlink(check, bin / "kestrel-check");
    WriteFile(bin / "Kestrel.ini", "[A12]\n" + entry);
    WriteFile(sandbox / "A12.exe", image);
    ExpectStatus101Unchanged(sandbox.RunProgram(bin / "kestrel", {"A12.exe"}));
    const Result r = sandbox.RunProgram(bin / "kestrel-check", {"A12.exe"});
    const std::string real_db = (sandbox / "real" / "Kestrel.ini").string();
    EXPECT_EQ(LinesStartingWith(r.out, "A12.exe: note: "),
              (std::vector<std::string>{
                  "kestrel looks up section [A12] in " + real_db + ", beside its real executable",
                  "there is no database at " + real_db}))
        << r.out;
  }
  {
    SCOPED_TRACE("installed: the database a link to the file to edit");
    Sandbox sandbox("lib");
    const fs::path check = sandbox.AddProgram("KESTREL_CHECK_EXE");
    fs::create_directory(sandbox / "etc");
    WriteFile(sandbox / "etc" / "Kestrel.ini", "; edit here\n[A12]\nCount=0\n");
    fs::create_symlink("../etc/Kestrel.ini", sandbox / "lib" / "Kestrel.ini");
    WriteFile(sandbox / "A12.exe", image);
    ExpectStatus101Unchanged(sandbox.Run({"A12.exe"}));
    const Result r = sandbox.RunProgram(check, {"A12.exe"});
    const std::string target = fs::canonical(sandbox / "etc" / "Kestrel.ini").string();
    const std::string link = (sandbox / "lib" / "Kestrel.ini").string();
    EXPECT_EQ(r.out,
              target + ":2: note KC803: section [A12] has no Size or SHA256: a run patches any "
                       "file of its name whose Old bytes match; kestrel-check with that file "
                       "prints the two lines that bind it\n" +
              target + ":3: error KC402: Count \"0\" is read as 0, below 1: a run stops with "
                       "status 101\n"
              "A12.exe: note: kestrel looks up section [A12] in " + link +
                  ", beside its real executable, a link to " + target + "\n" +
                  target + ":3: note: A12.exe: Count \"0\" reads as 0, below 1\n"
                  "A12.exe: error: kestrel would end with status 101: Donot have this bios's fix "
                  "information. Feedback to " KESTREL_SUPPORT_URL " to get help.\n");
    const auto doc = testing::ParseJson(sandbox.RunProgram(check, {"--json", "A12.exe"}).out);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["database"].string, target);
    EXPECT_EQ((*doc)["database_link"].string, link);
    EXPECT_EQ((*doc)["images"][0]["lookup"]["count_line"].number, 3);
  }
  {
    SCOPED_TRACE("a file name that is not UTF-8");
    Box box;
    box.sandbox.Database("[cafe]\n" + entry);
    WriteFile(box.sandbox / "caf\xE9.exe", image);
    ExpectStatus101Unchanged(box.sandbox.Run({"caf\xE9.exe"}));
    const Result r = box.sandbox.RunProgram(box.check, {"caf\xE9.exe"});
    const auto notes = LinesStartingWith(r.out, "caf\xE9.exe: note: ");
    ASSERT_EQ(notes.size(), 2u) << r.out;
    // Looked up as the database reads the same byte: Windows-1252, shown as
    // UTF-8.
    EXPECT_TRUE(notes[0].starts_with("kestrel looks up section [caf\xC3\xA9] in ")) << notes[0];
    EXPECT_EQ(notes[1], "the database has no section [caf\xC3\xA9]; the nearest: [cafe] on line 1");
  }
}

// The dry run's word on entries that fail for a reason it can see: an FA
// that is a VA, bytes an earlier entry wrote, Old bytes found elsewhere.
TEST_F(CheckEndToEnd, DryRunSaysWhyAnEntryFails) {
  const std::string img = FixtureImage();
  const std::string text_old = Hex(img, 0x210, 2);
  const struct {
    const char* name;
    std::string database;
    std::string says;  // in the entry's line, or a note's
    int status;
  } rows[] = {
      {"an FA past the end that .text holds as a VA",
       "[A12]\nCount=1\nAddr1=FA:00401010\nOld1=" + text_old + "\nNew1=EB 0C\n",
       "reach past the end of the image (1536 bytes); it looks like a VA: file offset 00000210",
       102},
      {"already applied by an earlier entry of the same run",
       "[A12]\nCount=2\nAddr1=VA:00401010\nOld1=" + text_old + "\nNew1=EB 0C\n"
       "Addr2=FA:210\nOld2=" + text_old + "\nNew2=EB 0C\n",
       "entry 2: already applied at file offset 00000210: found EB 0C, the New bytes (written "
       "there by entry 1 of this run), where Old2 expects " + text_old,
       102},
      {"Old bytes shifted: they are elsewhere",
       "[A12]\nCount=1\nAddr1=FA:211\nOld1=" + text_old + "\nNew1=EB 0C\n",
       "note KC904: A12.exe entry 1: Old1 (" + text_old + ") is not at file offset 00000211 but "
       "occurs",
       102},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Box box;
    box.sandbox.Database(row.database);
    WriteFile(box.sandbox / "A12.exe", img);
    const CheckOutput out = box.Check({"A12.exe"});
    EXPECT_NE(out.result.out.find(row.says), std::string::npos) << out.result.out;
    EXPECT_EQ(out.predicted_status, row.status);
    EXPECT_EQ(box.sandbox.Run({"A12.exe"}).status, row.status);
  }
}

// The CheckSum fields and sums the dry run gives for an image and for the
// copy kestrel then makes, against pefile's and, under Wine, imagehlp's
// MapFileAndCheckSumW.
struct Sums {
  uint32_t stored = 0, computed = 0;
  bool operator==(const Sums&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Sums& s) {
  return out << std::hex << s.stored << "/" << s.computed << std::dec;
}

std::optional<Sums> PefileSums(const fs::path& file) {
  // Debian's python3 with python3-pefile, not whichever python3 is first.
  int status = 0;
  const std::string out = Shell(
      "/usr/bin/python3 -c 'import pefile, sys; p = pefile.PE(sys.argv[1]); "
      "print(p.OPTIONAL_HEADER.CheckSum, p.generate_checksum())' " + Quoted(file), &status);
  std::istringstream in(out);
  Sums sums;
  if (status != 0 || !(in >> sums.stored >> sums.computed)) return std::nullopt;
  return sums;
}

std::optional<Sums> ImagehlpSums(const fs::path& file) {
  const std::string windows = AsPrinted(file);
  const std::string out = Shell(Env("KESTREL_RUNNER") + " " + Env("KESTREL_CHECKSUM_PROBE") +
                                " '" + windows + "' 2>/dev/null");
  std::istringstream in(out);
  Sums sums;
  if (!(in >> std::hex >> sums.stored >> sums.computed)) return std::nullopt;
  return sums;
}

// A throwaway key and certificate made now, and `image` signed with them.
std::string Signed(const fs::path& dir, const std::string& image) {
  const fs::path in = dir / "unsigned.exe", out = dir / "signed.exe";
  const fs::path key = dir / "key.pem", cert = dir / "cert.pem";
  WriteFile(in, image);
  int status = 0;
  Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=Kestrel test' -keyout " +
            Quoted(key) + " -out " + Quoted(cert) + " >/dev/null 2>&1",
        &status);
  EXPECT_EQ(status, 0) << "openssl (Debian's openssl) made no key";
  Shell("osslsigncode sign -certs " + Quoted(cert) + " -key " + Quoted(key) + " -in " +
            Quoted(in) + " -out " + Quoted(out) + " >/dev/null 2>&1",
        &status);
  EXPECT_EQ(status, 0) << "osslsigncode (Debian's osslsigncode) did not sign";
  const std::string bytes = ReadFile(out);
  fs::remove(in);
  fs::remove(out);
  fs::remove(key);
  fs::remove(cert);
  return bytes;
}

TEST_F(CheckEndToEnd, SignatureAndCheckSum) {
  const fs::path source = KESTREL_SOURCE_DIR;
  const std::string demo = ReadFile(source / "examples" / "DEMO01.exe");
  const std::string demo_db = ReadFile(source / "examples" / "Kestrel.ini");
  // Signing changes the file: the shipped section, bound to the unsigned
  // one, would refuse it.
  const std::string unbound_db = std::regex_replace(demo_db, std::regex("(Size|SHA256)=.*\n"), "");
  Box scratch;
  const std::string signed_demo = Signed(scratch.sandbox.root(), demo);
  ASSERT_GT(signed_demo.size(), demo.size());
  std::string odd = FixtureImage() + "\x5A";  // an odd length: the last byte is padded
  const std::string odd_db = "[A12]\nCount=1\nAddr1=FA:600\nOld1=5A\nNew1=A5\n";
  const struct {
    const char* name;
    std::string image;
    std::string database;
    bool is_signed;
    std::vector<std::string> codes;  // of the image findings but KC904
    std::string checksum_says = "";  // in KC902's message
  } rows[] = {
      // KC902 only where the fixes make a valid CheckSum stale.
      {"as shipped: CheckSum 0", demo, demo_db, false, {}},
      {"signed at test time: a valid CheckSum", signed_demo, unbound_db, true, {"KC901", "KC902"},
       "these fixes make it stale"},
      {"odd length", odd, odd_db, false, {}},
      {"signed, and entries writing into its CheckSum and certificate entry", signed_demo,
       "[DEMO01]\nCount=2\nAddr1=FA:D8\nOld1=" + Hex(signed_demo, 0xD8, 4) +
           "\nNew1=00 00 00 00\nAddr2=FA:11C\nOld2=" + Hex(signed_demo, 0x11C, 4) +
           "\nNew2=00 00 00 00\n",
       true, {"KC903", "KC903", "KC901"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Box box;
    box.sandbox.Database(row.database);
    const std::string name = row.database.rfind("[A12]", 0) == 0 ? "A12" : "DEMO01";
    WriteFile(box.sandbox / (name + ".exe"), row.image);
    const Result r = box.sandbox.RunProgram(box.check, {"--json", name + ".exe"});
    const auto doc = testing::ParseJson(r.out);
    ASSERT_TRUE(doc.has_value()) << r.out;
    const auto& image = (*doc)["images"][0];
    ASSERT_EQ(image["status"].number, 0) << r.out;
    std::vector<std::string> codes;
    for (const auto& f : image["findings"].items) {
      if (f["code"].string == "KC904") continue;
      codes.push_back(f["code"].string);
      if (f["code"].string == "KC902") {
        EXPECT_NE(f["message"].string.find(row.checksum_says), std::string::npos)
            << f["message"].string;
      }
    }
    EXPECT_EQ(codes, row.codes) << r.out;
    EXPECT_EQ(image["pe"]["signed"].boolean, row.is_signed);
    EXPECT_EQ((*doc)["status"].number, row.is_signed ? 1 : 0);
    const Sums dry{static_cast<uint32_t>(image["pe"]["checksum"].number),
                   static_cast<uint32_t>(image["pe"]["checksum_computed"].number)};
    const Sums dry_copy{static_cast<uint32_t>(image["pe"]["copy_checksum"].number),
                        static_cast<uint32_t>(image["pe"]["copy_checksum_computed"].number)};
    // The copy kestrel makes is the one the dry run described.
    ASSERT_EQ(box.sandbox.Run({name + ".exe"}).status, 0);
    const fs::path original = box.sandbox / (name + ".exe");
    const fs::path copy = box.sandbox / (name + "_Fixed.exe");
    EXPECT_NE(dry_copy.computed, dry.computed);
    EXPECT_EQ(PefileSums(original), dry);
    EXPECT_EQ(PefileSums(copy), dry_copy);
    if (row.is_signed) {
      EXPECT_EQ(dry.stored, dry.computed) << "osslsigncode sets the CheckSum";
    }
    if (!Env("KESTREL_CHECKSUM_PROBE").empty()) {
      EXPECT_EQ(ImagehlpSums(original), dry);
      EXPECT_EQ(ImagehlpSums(copy), dry_copy);
    }
  }
}

// A JSON string is cut only between whole characters: a character outside
// the BMP at each place a run or a message cuts text, and every document
// read by jq.
TEST_F(CheckEndToEnd, JsonCutsBetweenWholeCharacters) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
  struct Row {
    std::string name;
    std::string database;
    std::string memo = "";  // the memo member expected, when there is one
  };
  std::vector<Row> rows;
  // The run reads a Memo to 127 units.
  for (size_t before : {125u, 126u, 127u}) {
    const std::string memo = std::string(before, 'x') + emoji;
    rows.push_back({"Memo, the character at unit " + std::to_string(before),
                    "[A12]\nCount=1\nAddr1=FA:420\nOld1=" + Hex(FixtureImage(), 0x420, 1) +
                        "\nNew1=01\nMemo1=" + memo + "\n",
                    before <= 125 ? memo : std::string(before == 126 ? 126 : 127, 'x')});
  }
  // An Addr to 15 units; messages show names and values to 48.
  for (size_t before : {13u, 14u, 15u}) {
    rows.push_back({"Addr, the character at unit " + std::to_string(before),
                    "[A12]\nCount=1\nAddr1=FA:" + std::string(before - 3, '0') + emoji +
                        "\nOld1=00\nNew1=01\n"});
  }
  for (size_t before : {46u, 47u, 48u}) {
    const std::string text = std::string(before, 'k') + emoji + "kk";
    rows.push_back({"a key name, the character at unit " + std::to_string(before),
                    "[A12]\nCount=1\nAddr1=FA:420\nOld1=00\nNew1=01\n" + text + "=1\n"});
    rows.push_back({"a section name, the character at unit " + std::to_string(before),
                    "[" + text + "]\nAddr1=FA:0\n"});
    rows.push_back({"a Count, the character at unit " + std::to_string(before),
                    "[A12]\nCount=" + text + "\n"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Box box;
    box.sandbox.Database(row.database);
    WriteFile(box.sandbox / "A12.exe", FixtureImage());
    const Result r = box.sandbox.RunProgram(box.check, {"--json", "A12.exe"});
    const fs::path json = box.sandbox / "report.json";
    WriteFile(json, r.out);
    int status = 0;
    Shell("jq . " + Quoted(json) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << "jq refuses: " << r.out;
    const auto doc = testing::ParseJson(r.out);
    ASSERT_TRUE(doc.has_value()) << r.out;
    if (!row.memo.empty()) {
      EXPECT_EQ((*doc)["images"][0]["entries"][0]["memo"].string, row.memo);
    }
    // The messages that cut a name cut it before the character, never in it.
    for (const auto& f : (*doc)["findings"].items)
      EXPECT_EQ(f["message"].string.find("\xEF\xBF\xBD"), std::string::npos) << f["message"].string;
  }
}

TEST_F(CheckEndToEnd, CommandLine) {
  Box box;
  ExpectGnuCommandLine(box.sandbox, box.check, "kestrel-check", "**Checking a database first**");
}

}  // namespace
}  // namespace kestrel
