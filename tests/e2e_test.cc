// Runs the built executable in a scratch directory, with Kestrel.ini beside
// it and fixture images made here, and checks the exact report, the exit
// status, the bytes of the _Fixed copy and that the input never changes.
// The harness (tests/e2e_harness.h) says which variables steer the runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this variable to the program that uses it. RunsAtOnce hands it
// to posix_spawnp so that its children see the test's own environment; runs through the sandbox
// fork first and get the same environment through execvp.
extern char** environ;

#include "build_config.h"
#include "e2e_harness.h"

namespace kestrel {
namespace {

// The lines a report opens with for FixtureImage: its base is 0x400000 and it has two sections.
// Rows with another image spell out their own head. Reports that end at the path, the database
// lookup, the copy or the Size and SHA256 check carry no head at all, so adding it to such a row
// would make the comparison fail.
const std::string kHead = "ImageBase: 00400000H\nNumberOfSections: 2\n";

// Pads the entry number to at least two digits: 3 becomes 03, while 1000 keeps its four. The 64
// bytes hold the line for every value an int can have.
std::string Heading(int n) {
  char b[64];
  std::snprintf(b, sizeof b, "----------------[FixNo: %02d]-----------------\n", n);
  return b;
}

// The tail of a successful report. `output` is the path as the program prints it; the runs start
// in the sandbox root with relative arguments, so it is a bare name such as A12_Fixed.exe. Rows
// that end in an error leave this part out, and since reports are compared whole, a failed run
// that still claimed completion would be caught.
std::string Done(const std::string& output) {
  return "----------------[Fix Completed!]-----------------\nThe Fixed File is:\n" +
         output + "\n";
}

// The complete report that goes with status 101. A missing database, a missing section and a Count
// of 0 all expect it, with no image head before it. The support address comes from build_config.h,
// so the text follows the build's setting.
const std::string kNoInfo =
    "Donot have this bios's fix information.\n"
    "Feedback to " KESTREL_SUPPORT_URL " to get help.\n";

// Writes entry lines: Addr, Old, New, Memo.
std::string Entry(int n, const std::string& addr, const std::string& old_bytes,
                  const std::string& new_bytes, const std::string& memo = "") {
  // The number becomes part of every key: 2 gives Addr2, Old2, New2 and Memo2. Nothing links it to
  // Count, which the caller writes, so a table can declare more entries than it supplies.
  const std::string k = std::to_string(n);
  // Values go in exactly as given, which lets rows pass malformed lists or addresses. The Memo
  // line is written even when the memo is empty, and the report then shows empty brackets:
  // Overwrite 1 Bytes ();
  return "Addr" + k + "=" + addr + "\nOld" + k + "=" + old_bytes + "\nNew" + k + "=" +
         new_bytes + "\nMemo" + k + "=" + memo + "\n";
}

// A database in UTF-16LE with its FF FE mark, which Windows and Linux read
// alike; `text` is UTF-8 holding characters of the BMP only.
std::string Utf16Le(const std::string& text) {
  // The byte-order mark comes first. Each character then adds exactly two bytes, so the result has
  // an even length; FaultTable appends one more byte to get an odd one.
  std::string out = "\xFF\xFE";
  // Goes through unsigned char because plain char may be signed. Without that, the byte C3 would
  // turn negative, then into a huge unsigned value, and would pass the test for a three-byte
  // character.
  auto at = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(text[i])); };
  for (size_t i = 0; i < text.size();) {
    const unsigned b = at(i);
    unsigned cp = b;
    size_t len = 1;
    // The three-byte test has to come first, because its lead bytes are also at least 0xC0. The
    // bytes after a lead are read without a length check, so the text must end on a whole
    // character.
    if (b >= 0xE0) {
      cp = ((b & 0x0Fu) << 12) | ((at(i + 1) & 0x3Fu) << 6) | (at(i + 2) & 0x3Fu);
      len = 3;
    } else if (b >= 0xC0) {
      // For the letter in the UTF-8 file name case, C3 84, this gives (3 << 6) | 4 = 0xC4, and two
      // bytes are consumed.
      cp = ((b & 0x1Fu) << 6) | (at(i + 1) & 0x3Fu);
      len = 2;
    }
    // Low byte first, as UTF-16LE wants: 0xC4 is stored as C4 00 and the bracket 0x5B as 5B 00.
    // Two bytes suffice because a BMP code point is at most 0xFFFF.
    out.push_back(static_cast<char>(cp & 0xFF));
    out.push_back(static_cast<char>(cp >> 8));
    i += len;
  }
  return out;
}

// What RunCase looks for at the _Fixed name after a run: nothing, a regular file with given bytes,
// a directory that still holds its file, or a symbolic link with a given target.
enum class Expect { kAbsent, kBytes, kDirectory, kLink };

// One row of a table: what to put in the sandbox, how to start the program and what must be true
// afterwards. Rows use designated initializers, which must follow the order of these declarations,
// so moving a field breaks the rows that name it. The defaults describe a run on A12.exe that
// leaves no output, so a row that succeeds has to ask for kBytes itself.
struct Case {
  const char* name;
  std::string database;
  std::vector<std::string> args = {"A12.exe"};
  // Unset and empty are different: unset connects standard input to /dev/null, while a value, even
  // an empty one, is served from a file in the sandbox.
  std::optional<std::string> typed = std::nullopt;
  int status = 0;
  // Compared with the whole of standard output, so a row that leaves it out demands that nothing
  // was printed there.
  std::string report;
  Expect output = Expect::kAbsent;
  std::string output_bytes = {};  // with kBytes; the link's target with kLink
  // Runs after the database and the input exist and before the program starts, so it can link to
  // them, change their permissions or remove them.
  std::function<void(Sandbox&)> setup = nullptr;
  // A limit in bytes on any file the run writes. The rows use 0x100, less than the 0x600 bytes of
  // the fixture, so the copy cannot be completed.
  rlim_t fsize = RLIM_INFINITY;
  const char* fault = nullptr;  // of the preload library; Linux only
  // The harness opens the sandbox to this user for reading and searching but not for writing,
  // which is how a row gets an output directory that refuses new files.
  bool as_nobody = false;
  bool closed_stdout = false;
  // When set, the row is left out under Wine and this text is printed as the reason.
  const char* skip_under_wine = nullptr;  // reason
  // The name RunCase inspects after the run. It is not passed to the program, so a row with
  // another argument must set it to the name derived from that argument, or the check looks at the
  // wrong place.
  std::string output_name = "A12_Fixed.exe";
  // The file RunCase writes before the run and reads back after it. It need not be the argument:
  // in the link rows the argument is a link made by `setup` that leads to this file.
  std::string input_name = "A12.exe";
  std::optional<std::string> input_bytes = std::nullopt;  // default: FixtureImage()
  std::optional<std::string> input_after = std::nullopt;  // default: unchanged
  bool full_stdout = false;
  std::string err = "";  // standard error
};

// Builds a sandbox for one row, runs the program once and compares everything the row states. The
// order matters: database, input, `setup`, run, checks. The checks are of the EXPECT kind, so one
// run can report a wrong status, a wrong report and a wrong file together.
void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  if (UnderWine() && (c.skip_under_wine || c.fault)) {
    // Prints the skip instead of using GTEST_SKIP, which would mark the whole test as skipped
    // although the other rows of its table still run.
    std::printf("[ SKIPPED  ] %s: %s\n", c.name,
                c.fault ? "faults are injected by an ELF preload library" : c.skip_under_wine);
    return;
  }
  // A fresh directory for each row, removed at the end of the function, so no row can find the
  // output of the one before it.
  Sandbox box;
  box.Database(c.database);
  // Needed for an input such as d/real.exe, whose directory does not exist yet. For a plain name
  // the parent is the sandbox root, which create_directories accepts as already there.
  fs::create_directories((box / c.input_name).parent_path());
  const std::string image = c.input_bytes.value_or(FixtureImage());
  WriteFile(box / c.input_name, image);
  if (c.setup) c.setup(box);
  const fs::path output = box / c.output_name;
  std::error_code ec;

  // The row's settings are handed over unchanged. The harness makes the sandbox root the working
  // directory, so relative arguments find the input and relative names appear in the report.
  const Result r = box.Run(c.args, {.input = c.typed,
                                    .fsize = c.fsize,
                                    .fault = c.fault,
                                    .as_nobody = c.as_nobody,
                                    .closed_stdout = c.closed_stdout,
                                    .full_stdout = c.full_stdout});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.report);
  // Wine may write diagnostics of its own to standard error, so that stream is compared for native
  // runs alone.
  if (!UnderWine()) {
    EXPECT_EQ(r.err, c.err);
  }
  // Compared for every row that runs, failures included. Rows whose fault itself alters the input
  // while it is being copied state the bytes to expect in `input_after`.
  EXPECT_EQ(ReadFile(box / c.input_name), c.input_after.value_or(image))
      << "the input changed";
  switch (c.output) {
    case Expect::kAbsent:
      // symlink_status examines the name itself, so a dangling link left there counts as present.
      // The form with an error code is needed for the row whose output name has 260 characters:
      // the lookup fails because the name is too long, and the result then counts as absent
      // instead of throwing.
      EXPECT_FALSE(fs::exists(fs::symlink_status(output, ec)));
      break;
    case Expect::kBytes:
      // The type is tested without following links, so a result written through a link that stayed
      // at the name would fail here even if the bytes were right.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output)));
      EXPECT_EQ(ReadFile(output), c.output_bytes);
      break;
    case Expect::kDirectory:
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(output)));
      // The file called inside comes from the row's `setup`, so a row that expects kDirectory has
      // to create it. Finding it shows that the directory was not emptied or replaced.
      EXPECT_TRUE(fs::exists(output / "inside"));
      break;
    case Expect::kLink:
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(output)));
      // Compares the target text stored in the link, such as d, not the place it resolves to.
      EXPECT_EQ(fs::read_symlink(output, ec).string(), c.output_bytes);
      break;
  }
  // No temporary file is ever left behind.
  EXPECT_EQ(TemporariesLeft(box.root()), std::vector<std::string>{});
}

// The fixture shared by all the end-to-end tests. It holds no state; each test or row builds its
// own sandbox.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test reaches the Sandbox
    // constructor, which copies the executable this variable names.
    if (Env("KESTREL_EXE").empty()) GTEST_SKIP() << "KESTREL_EXE is not set";
  }
};

// The main table: complete reports, statuses and output bytes for ordinary fixes, path handling,
// links at either name, injected copy and write faults, and malformed entries. The expected bytes
// are computed here from the fixture, independently of the program's own output.
TEST_F(EndToEnd, FixRuns) {
  const std::string img = FixtureImage();
  // VA 0x401010 lies at 0x210; FA 0x420 is in .data.
  const std::string va_old = Hex(img, 0x210, 2), fa_old = Hex(img, 0x420, 3);
  // VA 0x401010 less the base 0x400000 is 0x1010, which is 0x10 into .text at 0x1000; its file
  // bytes start at 0x200, so the offset is 0x210. The two New lists use different separators,
  // spaces and commas, and both must be accepted.
  const std::string two_fixes = "[A12]\nCount=2\n" +
                                Entry(1, "VA:00401010", va_old, "EB 0C", "jump over") +
                                Entry(2, "FA:00000420", fa_old, "90,90,90", "nop out");
  const std::string fixed = Patched(Patched(img, 0x210, "\xEB\x0C"), 0x420, "\x90\x90\x90");
  // The report up to the last entry, without the completion lines. The rows where flushing the
  // directory or naming the copy fails need it in this form, because there every entry succeeds
  // and the error follows. A VA entry prints both VA and FA, an FA entry prints FA alone.
  const std::string two_body = kHead + Heading(1) + "VA: 00401010H\nFA: 00000210H\n" +
                               "Overwrite 2 Bytes (jump over);\n" + Heading(2) +
                               "FA: 00000420H\nOverwrite 3 Bytes (nop out);\n";
  const std::string two_report = two_body + Done("A12_Fixed.exe");
  // Printed on standard output when no argument is given, ahead of the rest of the report.
  const std::string prompt = "Input the source bios file[XXX.exe] to fix:\n";

  // Entries 1 and 2 of five are right, entry 3 expects other bytes.
  std::string five;
  five = "[A12]\nCount=5\n";
  for (int n = 1; n <= 5; ++n) {
    char addr[32];
    // The entries lie 16 bytes apart, at 0x410, 0x420, 0x430, 0x440 and 0x450, so none of them
    // touches another's bytes.
    const size_t at = 0x400 + static_cast<size_t>(n) * 16;
    std::snprintf(addr, sizeof addr, "FA:%08zX", at);
    // Entry 3 asks for the byte 01, while the fixture's pattern gives (0x430 * 7 + 3) & 0xFF =
    // 0x53 there. The other entries take their Old byte from the image and would match.
    five += Entry(n, addr, n == 3 ? Hex("\x01", 0, 1) : Hex(img, at, 1), "AA", "e" + std::to_string(n));
  }
  std::string five_report = kHead;
  // Stops at 3 although the database has five entries: the heading and address of the failing
  // entry are printed, its Overwrite line is not, and entries 4 and 5 leave no trace.
  for (int n = 1; n <= 3; ++n) {
    char fa[32];
    std::snprintf(fa, sizeof fa, "FA: %08XH\n", 0x400 + n * 16);
    five_report += Heading(n) + fa;
    if (n < 3) five_report += "Overwrite 1 Bytes (e" + std::to_string(n) + ");\n";
  }
  five_report += "File's Original Content Not Match!\n";

  // With .exe the name has 254 characters, which a Linux directory can still hold, so the input
  // really exists. With _Fixed.exe it reaches 260, one past the limit of 259, so the output path
  // alone is what gets refused.
  const std::string long_name(250, 'L');
  // The input rewritten while it is copied, as the fault library does it.
  const std::string rewritten = Patched(img, img.size() / 2, "\x5A");
  // substr(6) drops the section header, which is six characters with its line break, so that the
  // SHA256 line can be put between the header and Count.
  const std::string bound_fixes = "[A12]\nSHA256=" + Sha256Sum(img) + "\n" + two_fixes.substr(6);
  // The rows also fix the order of the checks. A directory without a section gives 101 and one
  // with a section gives 2, so the lookup comes before the copy. Entry faults give 102 or 103
  // after the head has been printed, and a row without `output` then requires that no partial
  // result stays at the name.
  const Case cases[] = {
      {.name = "VA and FA fixes",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed},
      {.name = "typed path",
       .database = two_fixes,
       .args = {},
       .typed = "A12.exe\n",
       .report = prompt + two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed},
      {.name = "typed path with CRLF and no more input",
       .database = two_fixes,
       .args = {},
       .typed = "A12.exe\r\n",
       .report = prompt + two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed},
      {.name = "typed path with quotes is taken as it is",
       .database = two_fixes,
       .args = {},
       .typed = "\"A12.exe\"\n",
       .status = 1,
       .report = prompt + "The File Not Exist: [\"A12.exe\"]\n"},
      {.name = "no argument and no input",
       .database = two_fixes,
       .args = {},
       .status = 1,
       .report = prompt + "The File Not Exist: []\n"},
      {.name = "further arguments are ignored",
       .database = two_fixes,
       .args = {"A12.exe", "extra", "words"},
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed},
      {.name = "section names ignore case",
       .database = "[a12]\ncount=1\n" + Entry(1, "VA:00401010", va_old, "EB 0C", "x"),
       .report = kHead + Heading(1) + "VA: 00401010H\nFA: 00000210H\nOverwrite 2 Bytes (x);\n" +
                 Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x210, "\xEB\x0C")},
      {.name = "missing input",
       .database = two_fixes,
       .args = {"B12.exe"},
       .status = 1,
       .report = "The File Not Exist: [B12.exe]\n",
       .output_name = "B12_Fixed.exe"},
      {.name = "no section for the file",
       .database = "[B12]\nCount=1\n",
       .status = 101,
       .report = kNoInfo},
      {.name = "count of zero",
       .database = "[A12]\nCount=0\n" + Entry(1, "FA:0", "4D", "00"),
       .status = 101,
       .report = kNoInfo},
      {.name = "no database",
       .database = "",
       .status = 101,
       .report = kNoInfo,
       .setup = [](Sandbox& box) { fs::remove(box / "Kestrel.ini"); }},
      {.name = "a directory as input with no section",
       .database = two_fixes,
       .args = {"fw"},
       .status = 101,
       .report = kNoInfo,
       .setup = [](Sandbox& box) { fs::create_directory(box / "fw"); },
       .output_name = "fw_Fixed"},
      {.name = "a directory as input with a section: copy fails",
       .database = "[fw]\nCount=1\n",
       .args = {"fw"},
       .status = 2,
       .report = "Cannot Copy File.\n",
       .setup = [](Sandbox& box) { fs::create_directory(box / "fw"); },
       .output_name = "fw_Fixed"},
      {.name = "a directory at the _Fixed name: copy fails, directory kept",
       .database = two_fixes,
       .status = 2,
       .report = "Cannot Copy File.\n",
       .output = Expect::kDirectory,
       .setup =
           [](Sandbox& box) {
             fs::create_directory(box / "A12_Fixed.exe");
             // Makes the directory non-empty and gives RunCase the file it looks for under
             // kDirectory.
             WriteFile(box / "A12_Fixed.exe" / "inside", "x");
           }},
      {.name = "the copy cannot be created",
       .database = two_fixes,
       .status = 2,
       .report = "Cannot Copy File.\n",
       .fault = "create"},
      {.name = "no unnamed files: a hidden name that the run takes away",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .fault = "no-tmpfile"},
      {.name = "writing an entry fails",
       .database = two_fixes,
       .status = 5,
       .report = kHead + Heading(1) + "VA: 00401010H\nFA: 00000210H\n" +
                 "Cannot Write File: [A12_Fixed.exe]\n",
       .fault = "write"},
      {.name = "flushing the directory fails",
       .database = two_fixes,
       .status = 5,
       .report = two_body + "Cannot Write File: [A12_Fixed.exe]\n",
       .fault = "dir-flush"},
      {.name = "naming the copy fails",
       .database = two_fixes,
       .status = 5,
       .report = two_body + "Cannot Write File: [A12_Fixed.exe]\n",
       .fault = "rename"},
      {.name = "the input shrinks while it is copied",
       .database = two_fixes,
       .status = 2,
       .report = "Cannot Copy File.\n",
       .fault = "shrink",
       .input_after = img.substr(0, img.size() / 2)},
      {.name = "the input changes while it is copied",
       .database = two_fixes,
       .status = 2,
       .report = "Cannot Copy File.\n",
       .fault = "touch"},
      {.name = "the input is rewritten while it is copied, its time put back",
       .database = two_fixes,
       .status = 2,
       .report = "Cannot Copy File.\n",
       .fault = "rewrite",
       .input_after = Patched(img, img.size() / 2, "\x5A")},
      {.name = "rewritten while it is copied where the times do not show it: SHA256 does",
       .database = bound_fixes,
       .status = 102,
       .report = "SHA256: expected " + Sha256Sum(img) + ", found " + Sha256Sum(rewritten) +
                 "\nFile's Original Content Not Match!\n",
       .fault = "rewrite,unseen",
       .input_after = rewritten},
      {.name = "a New list reaching past the end never grows the image",
       .database = "[A12]\nCount=1\n" + Entry(1, "FA:5FF", Hex(img, 0x5FF, 1), "11 22 33"),
       .status = 102,
       .report = kHead + Heading(1) + "FA: 000005FFH\nFile's Original Content Not Match!\n"},
      {.name = "the report cannot be written",
       .database = two_fixes,
       .report = "",
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .skip_under_wine = "/dev/full is a Linux device",
       .full_stdout = true,
       .err = "kestrel: cannot write the report: No space left on device\n"},
      {.name = "the input is a link to its own _Fixed name",
       .database = two_fixes,
       .status = 2,
       .report = "Cannot Copy File.\n",
       .output = Expect::kBytes,
       .output_bytes = img,
       .setup = [](Sandbox& box) { fs::create_symlink("A12_Fixed.exe", box / "A12.exe"); },
       .input_name = "A12_Fixed.exe"},
      {.name = "the input reaches its _Fixed name through a chain of links",
       .database = two_fixes,
       .status = 2,
       .report = "Cannot Copy File.\n",
       .output = Expect::kBytes,
       .output_bytes = img,
       .setup =
           [](Sandbox& box) {
             // The link in d is resolved from d, so its target ../A12_Fixed.exe is the file in the
             // sandbox root. The input A12.exe thus leads through d/hop to the very file the
             // output would replace. RunCase has already written the image there, because that
             // file is the row's `input_name`.
             fs::create_directory(box / "d");
             fs::create_symlink("../A12_Fixed.exe", box / "d" / "hop");
             fs::create_symlink("d/hop", box / "A12.exe");
           },
       .input_name = "A12_Fixed.exe"},
      {.name = "the input lies in a directory its _Fixed name links to",
       .database = two_fixes,
       .status = 2,
       .report = "Cannot Copy File.\n",
       .output = Expect::kLink,
       .output_bytes = "d",
       .setup =
           [](Sandbox& box) {
             // RunCase has already created d with real.exe in it. A12_Fixed.exe now links to d,
             // and A12.exe reaches real.exe through that link. Putting a result at the _Fixed name
             // would cut the path to the input, so the run must refuse and leave the link as it
             // is.
             fs::create_directory_symlink("d", box / "A12_Fixed.exe");
             fs::create_symlink("A12_Fixed.exe/real.exe", box / "A12.exe");
           },
       .input_name = "d/real.exe"},
      {.name = "the copy cannot be made under a file-size limit",
       .database = two_fixes,
       .status = 2,
       .report = "Cannot Copy File.\n",
       .fsize = 0x100},
      {.name = "source path longer than 259",
       .database = two_fixes,
       .args = {std::string(260, 'p')},
       .status = 6,
       .report = "The Path Is Too Long: [" + std::string(259, 'p') + "...]\n"},
      {.name = "16 MB typed by mistake",
       .database = two_fixes,
       .args = {},
       .typed = std::string(16 << 20, 'b'),
       .status = 6,
       .report = prompt + "The Path Is Too Long: [" + std::string(259, 'b') + "...]\n"},
      {.name = "a directory part over 255 characters",
       .database = "[]\nCount=1\n" + Entry(1, "FA:0", "4D", "4D"),
       .args = {std::string(255, 'd') + "/A"},
       .status = 6,
       .report = "The Path Is Too Long: [" + std::string(255, 'd') + "/A]\n",
       .setup =
           [](Sandbox& box) {
             // A name of 255 characters is the longest a usual Linux file system takes, so the
             // input can really be created. The whole path has 257 characters and passes the limit
             // of 259; what is too long is the directory part.
             fs::create_directory(box / std::string(255, 'd'));
             WriteFile(box / std::string(255, 'd') / "A", "MZ");
           },
       .output_name = "_Fixed"},
      {.name = "a typed path ending in a lone carriage return keeps it",
       .database = two_fixes,
       .args = {},
       .typed = "A12.exe\r",
       .status = 1,
       .report = prompt + "The File Not Exist: [A12.exe\r]\n"},
      {.name = "output path would pass 259",
       .database = "[" + long_name + "]\nCount=1\n",
       .args = {long_name + ".exe"},
       .status = 6,
       .report = "The Path Is Too Long: [" + long_name + "_Fixed.exe]\n",
       .setup = [long_name](Sandbox& box) { WriteFile(box / (long_name + ".exe"), "MZ"); },
       .output_name = long_name + "_Fixed.exe"},
      {.name = "mismatch at entry 3 of 5",
       .database = five,
       .status = 102,
       .report = five_report},
      {.name = "a VA outside every section",
       .database = "[A12]\nCount=1\n" + Entry(1, "VA:00400000", "4D 5A", "00 00"),
       .status = 102,
       .report = kHead + Heading(1) +
                 "VA: 00400000H\nFA: 00000000H\nFile's Original Content Not Match!\n"},
      {.name = "offset 80000000 is used exactly, never wrapped",
       .database = "[A12]\nCount=1\n" + Entry(1, "FA:80000000", "4D 5A", "00 00"),
       .status = 102,
       .report = kHead + Heading(1) + "FA: 80000000H\nFile's Original Content Not Match!\n"},
      {.name = "offset at the end of the copy",
       .database = "[A12]\nCount=1\n" + Entry(1, "FA:600", std::string(100, ' '), "01"),
       .status = 102,
       .report = kHead + Heading(1) + "FA: 00000600H\nFile's Original Content Not Match!\n"},
      {.name = "Old bytes reaching past the end",
       .database = "[A12]\nCount=1\n" +
                   Entry(1, "FA:5FF", Hex(img, 0x5FF, 1) + " 00", "01"),
       .status = 102,
       .report = kHead + Heading(1) + "FA: 000005FFH\nFile's Original Content Not Match!\n"},
      {.name = "only Count present: Addr1 is invalid",
       .database = "[A12]\nCount=1\n",
       .status = 103,
       .report = kHead + Heading(1) + "The Fix Entry Is Invalid: [Addr1]\n"},
      {.name = "more than 32 bytes after a written entry",
       .database = "[A12]\nCount=2\n" + Entry(1, "FA:420", fa_old, "01") +
                   Entry(2, "FA:430", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
                         "01"),
       .status = 103,
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" + Heading(2) +
                 "The Fix Entry Is Invalid: [Old2]\n"},
      {.name = "Count 2147483647 with two entries ends at entry 3",
       .database = "[A12]\nCount=2147483647\n" + Entry(1, "FA:420", fa_old, "01") +
                   Entry(2, "FA:420", "01", "02"),
       .status = 103,
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" + Heading(2) +
                 "FA: 00000420H\nOverwrite 1 Bytes ();\n" + Heading(3) +
                 "The Fix Entry Is Invalid: [Addr3]\n"},
      {.name = "an Old list over 95 characters makes the entry invalid",
       .database = "[A12]\nCount=1\n" +
                   Entry(1, "FA:420", std::string(96, '0'), "01 02", "unchecked"),
       .status = 103,
       .report = kHead + Heading(1) + "The Fix Entry Is Invalid: [Old1]\n"},
      {.name = "so does a New list over 95 characters, after a written entry",
       .database = "[A12]\nCount=2\n" + Entry(1, "FA:420", fa_old, "01") +
                   Entry(2, "FA:421", "00", std::string(96, '1'), "none"),
       .status = 103,
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" + Heading(2) +
                 "The Fix Entry Is Invalid: [New2]\n"},
      {.name = "a later entry checks what an earlier one wrote",
       .database = "[A12]\nCount=2\n" + Entry(1, "FA:420", fa_old, "AA BB CC") +
                   Entry(2, "va:421", "BB CC", "DD"),
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 3 Bytes ();\n" + Heading(2) +
                 "FA: 00000421H\nOverwrite 1 Bytes ();\n" + Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x420, "\xAA\xDD\xCC")},
      {.name = "a memo is printed as data",
       .database = "[A12]\nCount=1\n" + Entry(1, "FA:420", fa_old, "01", "%s %n %x"),
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes (%s %n %x);\n" +
                 Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x420, "\x01")},
      {.name = "a second run replaces an earlier copy",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .setup =
           [](Sandbox& box) {
             // The old file has 0x900 bytes and the result 0x600. If the program wrote over it
             // without replacing or truncating it, 0x300 bytes of 55 would remain at the end and
             // the comparison would fail.
             WriteFile(box / "A12_Fixed.exe", std::string(0x900, '\x55'));
           }},
      {.name = "a symlink to the input at the _Fixed name",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .setup = [](Sandbox& box) { fs::create_symlink("A12.exe", box / "A12_Fixed.exe"); },
       .skip_under_wine = "Wine shows a Unix link as the file it names, so the link at the "
                          "_Fixed name cannot be told from an input reached through it"},
      {.name = "a hard link to the input at the _Fixed name",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .setup =
           [](Sandbox& box) { fs::create_hard_link(box / "A12.exe", box / "A12_Fixed.exe"); }},
      {.name = "a symlink to an unrelated file at the _Fixed name",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .setup =
           [](Sandbox& box) {
             WriteFile(box / "other", "keep me");
             fs::create_symlink("other", box / "A12_Fixed.exe");
           },
},
      {.name = "a dangling symlink at the _Fixed name",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .setup = [](Sandbox& box) { fs::create_symlink("nowhere", box / "A12_Fixed.exe"); },
},
      {.name = "a read-only input gives a writable copy",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .setup =
           [](Sandbox& box) {
             // fs::permissions replaces the mode unless told otherwise, so the input ends up as
             // 0440 with no write bit for anyone.
             fs::permissions(box / "A12.exe", fs::perms::owner_read | fs::perms::group_read);
           }},
      {.name = "a FIFO as input does not hang",
       .database = "[pipe]\nCount=1\n",
       .args = {"pipe"},
       .status = 2,
       .report = "Cannot Copy File.\n",
       .setup = [](Sandbox& box) { ::mkfifo((box / "pipe").c_str(), 0600); },
       .skip_under_wine = "a FIFO is a POSIX file type",
       .output_name = "pipe_Fixed"},
      {.name = "a UTF-8 file name",
       .database = Utf16Le("[\u00C4" "12]\nCount=1\n" + Entry(1, "FA:420", fa_old, "01")),
       .args = {"\xC3\x84" "12.exe"},
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" +
                 Done("\xC3\x84" "12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x420, "\x01"),
       .output_name = "\xC3\x84" "12_Fixed.exe",
       .input_name = "\xC3\x84" "12.exe"},
      {.name = "a Latin-1 file name finds the section its byte names in the database",
       .database = "[caf\xE9]\nCount=1\n" + Entry(1, "FA:420", fa_old, "01"),
       .args = {"caf\xE9.exe"},
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" +
                 Done("caf\xE9_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x420, "\x01"),
       .skip_under_wine = "Windows file names are UTF-16 and cannot hold such bytes",
       .output_name = "caf\xE9_Fixed.exe",
       .input_name = "caf\xE9.exe"},
      {.name = "a file name that is not UTF-8 is printed as its bytes",
       .database = two_fixes,
       .args = {"\xFF" "12.exe"},
       .status = 1,
       .report = "The File Not Exist: [\xFF" "12.exe]\n",
       .skip_under_wine = "Windows file names are UTF-16 and cannot hold such bytes",
       .output_name = "\xFF" "12_Fixed.exe"},
  };
  // A failed expectation does not end the loop, and each message carries the row's name from
  // RunCase, so one run of the test shows all the rows that differ.
  for (const Case& c : cases) RunCase(c);
}

// A section bound to one input by Size and SHA256, and four inputs of its
// name: the right one, one byte different outside every entry, one byte
// different inside an entry, one byte shorter. Only the right one is
// patched; for the others the report's first line says what differs, and
// nothing is left at the _Fixed name, not even an earlier copy.
TEST_F(EndToEnd, BindingTable) {
  const std::string img = FixtureImage();
  const std::string sha = Sha256Sum(img);
  // Sha256Sum returns an empty string when the tool cannot be used. A line with an empty SHA256
  // counts as absent, as a row below shows, so without this stop the table would go on with
  // sections that bind nothing.
  ASSERT_EQ(sha.size(), 64u) << "sha256sum is needed";
  std::string lower = sha;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string entries = Entry(1, "VA:00401010", Hex(img, 0x210, 2), "EB 0C", "jump over") +
                              Entry(2, "FA:00000420", Hex(img, 0x420, 3), "90,90,90", "nop out");
  // Places the binding lines between the section header and Count. Each binding line must bring
  // its own line break, or Count would join the line before it and no longer be a key.
  auto section = [&](const std::string& binding) {
    return "[A12]\n" + binding + "Count=2\n" + entries;
  };
  // 1536 is 0x600, the length of the fixture.
  const std::string bound = section("Size=1536\nSHA256=" + sha + "\n");
  const std::string fixed = Patched(Patched(img, 0x210, "\xEB\x0C"), 0x420, "\x90\x90\x90");
  // The same report as for an unbound section: a binding that holds adds no line of its own. The
  // mismatch rows, in contrast, expect neither the head nor a heading, so the binding is settled
  // before the first entry.
  const std::string done = kHead + Heading(1) + "VA: 00401010H\nFA: 00000210H\n" +
                           "Overwrite 2 Bytes (jump over);\n" + Heading(2) +
                           "FA: 00000420H\nOverwrite 3 Bytes (nop out);\n" +
                           Done("A12_Fixed.exe");
  const std::string mismatch = "File's Original Content Not Match!\n";

  std::string outside = img, inside = img;
  // Inverting all bits gives a different byte whatever the pattern put there. 0x5FF is the last
  // byte of the file.
  outside[0x5FF] = static_cast<char>(~outside[0x5FF]);  // in no entry
  inside[0x211] = static_cast<char>(~inside[0x211]);    // in entry 1's Old bytes
  // One byte less and one byte more give 1535 and 1537, the sizes the mismatch reports must name.
  // The added byte is a zero.
  const std::string shorter = img.substr(0, img.size() - 1);
  const std::string longer = img + std::string(1, '\0');
  // With a file already at the _Fixed name, a row that expects nothing there shows that the
  // refused run removed it, not merely that it wrote none.
  auto earlier = [](Sandbox& box) { WriteFile(box / "A12_Fixed.exe", "an earlier copy"); };

  // Malformed values outrank mismatches. In the last row the SHA256 has 65 digits and the input is
  // a byte short, yet the result is 103 for SHA256 and not 102 for Size. With both keys malformed,
  // Size is named even though its line comes second in the section.
  const Case cases[] = {
      {.name = "the right file",
       .database = bound,
       .report = done,
       .output = Expect::kBytes,
       .output_bytes = fixed},
      {.name = "the right file, SHA256 in lower case, keys in any case",
       .database = section("size=1536\nsha256=" + lower + "\n"),
       .report = done,
       .output = Expect::kBytes,
       .output_bytes = fixed},
      {.name = "the same size, one byte different outside every entry",
       .database = bound,
       .status = 102,
       .report = "SHA256: expected " + sha + ", found " + Sha256Sum(outside) + "\n" + mismatch,
       .setup = earlier,
       .input_bytes = outside},
      {.name = "one byte different inside an entry",
       .database = bound,
       .status = 102,
       .report = "SHA256: expected " + sha + ", found " + Sha256Sum(inside) + "\n" + mismatch,
       .input_bytes = inside},
      {.name = "one byte shorter: Size is checked first",
       .database = bound,
       .status = 102,
       .report = "Size: expected 1536, found 1535\n" + mismatch,
       .setup = earlier,
       .input_bytes = shorter},
      {.name = "only SHA256, the right file",
       .database = section("SHA256=" + sha + "\n"),
       .report = done,
       .output = Expect::kBytes,
       .output_bytes = fixed},
      {.name = "only SHA256, one byte longer",
       .database = section("SHA256=" + sha + "\n"),
       .status = 102,
       .report = "SHA256: expected " + sha + ", found " + Sha256Sum(longer) + "\n" + mismatch,
       .input_bytes = longer},
      {.name = "only Size, one byte longer",
       .database = section("Size=1536\n"),
       .status = 102,
       .report = "Size: expected 1536, found 1537\n" + mismatch,
       .input_bytes = longer},
      {.name = "only Size, which a byte changed inside it does not alter",
       .database = section("Size=1536\n"),
       .report = done,
       .output = Expect::kBytes,
       .output_bytes = Patched(Patched(outside, 0x210, "\xEB\x0C"), 0x420, "\x90\x90\x90"),
       .input_bytes = outside},
      {.name = "empty values are absent",
       .database = section("Size=\nSHA256=\n"),
       .report = done,
       .output = Expect::kBytes,
       .output_bytes = fixed},
      {.name = "Size with a thousands separator",
       .database = section("Size=1,536\nSHA256=" + sha + "\n"),
       .status = 103,
       .report = "The Fix Entry Is Invalid: [Size]\n",
       .setup = earlier},
      {.name = "Size past 2^64 - 1",
       .database = section("Size=18446744073709551616\n"),
       .status = 103,
       .report = "The Fix Entry Is Invalid: [Size]\n"},
      {.name = "SHA256 of 63 digits",
       .database = section("Size=1536\nSHA256=" + sha.substr(1) + "\n"),
       .status = 103,
       .report = "The Fix Entry Is Invalid: [SHA256]\n"},
      {.name = "SHA256 with a comment after it",
       .database = section("SHA256=" + sha + " ; the vendor's file\n"),
       .status = 103,
       .report = "The Fix Entry Is Invalid: [SHA256]\n"},
      {.name = "both malformed: Size is named",
       .database = section("SHA256=x\nSize=-1\n"),
       .status = 103,
       .report = "The Fix Entry Is Invalid: [Size]\n"},
      {.name = "a malformed SHA256 is named even for a file of another size",
       .database = section("Size=1536\nSHA256=" + sha + "0\n"),
       .status = 103,
       .report = "The Fix Entry Is Invalid: [SHA256]\n",
       .input_bytes = shorter},
  };
  for (const Case& c : cases) RunCase(c);
}

// Images nobody checked: the header fields that steer the reads point
// anywhere. Entry 1 patches by file offset, entry 2 asks for a VA.
std::string HostileImage(int64_t e_lfanew) {
  std::string image = FixtureImage();
  // The field at offset 60 tells where the NT headers start. The parameter is 64 bits wide so that
  // -4 and 0x80000000 can both be passed; the mask turns -4 into 0xFFFFFFFC, the four bytes that
  // are stored. The rest of the fixture stays valid.
  testing::PutLe(&image, 60, static_cast<uint64_t>(e_lfanew) & 0xFFFFFFFF, 4);
  return image;
}

std::string Pe32PlusImage() {
  // A 64-bit image: ImageBase is 8 bytes at NT+48 and the section table starts
  // at NT+264. Read with the 32-bit layout, the "image base" is the high half
  // and the table is read 16 bytes early.
  std::string image(0x600, '\0');
  // Written as little-endian numbers, 0x5A4D gives the letters MZ, and 0x00004550 at 0x80 gives PE
  // and two zero bytes.
  testing::PutLe(&image, 0, 0x5A4D, 2);
  testing::PutLe(&image, 60, 0x80, 4);
  testing::PutLe(&image, 0x80, 0x00004550, 4);
  // 0x8664 is the machine type of x64. The fields after it set one section, an optional header of
  // 240 bytes and the PE32+ magic 0x020B; 24 + 240 is the 264 at which the section table starts.
  testing::PutLe(&image, 0x84, 0x8664, 2);
  testing::PutLe(&image, 0x86, 1, 2);
  testing::PutLe(&image, 0x94, 240, 2);
  testing::PutLe(&image, 0x98, 0x020B, 2);
  // The low half, 0x40000000, lies at NT+48 and the high half, 1, at NT+52. The 32-bit layout
  // reads its base at NT+52, hence the ImageBase of 00000001H in the expected report.
  testing::PutLe(&image, 0x80 + 48, 0x140000000ull, 8);
  // A 32-bit reader starts the table at NT+248 and so takes the section's size from NT+256 and its
  // address from NT+260. Both fall on zero bytes, so no VA maps to a file offset and the VA entry
  // of the row is refused.
  testing::PutLe(&image, 0x80 + 264 + 8, 0x200, 4);    // VirtualSize
  testing::PutLe(&image, 0x80 + 264 + 12, 0x1000, 4);  // VirtualAddress
  testing::PutLe(&image, 0x80 + 264 + 16, 0x200, 4);   // SizeOfRawData
  testing::PutLe(&image, 0x80 + 264 + 20, 0x200, 4);   // PointerToRawData
  // From 0x200 on, each byte is the low byte of its own offset, so the 10 that the first entry
  // expects at 0x210 is there. The section record ends at 0x1B0, so the loop leaves the headers
  // alone.
  for (size_t i = 0x200; i < image.size(); ++i) image[i] = static_cast<char>(i & 0xFF);
  return image;
}

// Sections with fewer bytes in the file than once loaded: .data is 0x400
// long with 0x200 in the file, followed there by .rsrc's bytes; .bss, as in
// an installer stub, has none at all and PointerToRawData 0.
std::string ZeroFilledImage() {
  // Counted by virtual size alone, VA 0x402210 would be 0x210 into .data and land at 0x610, among
  // the bytes of .rsrc. VA 0x416020 would be 0x20 into .bss and land at 0x20, in the DOS header.
  // The rows offer exactly those bytes as Old, so a program counting that way would patch the
  // wrong place.
  std::string image = testing::BuildPe(0x400000, {{0x200, 0x1000, 0x200, 0x200, ".text"},
                                                  {0x400, 0x2000, 0x200, 0x400, ".data"},
                                                  {0x200, 0x3000, 0x200, 0x600, ".rsrc"},
                                                  {0x24DE0, 0x16000, 0, 0, ".bss"}});
  const size_t headers = image.size();
  // 0x800 is where .rsrc ends, 0x600 + 0x200; .bss adds nothing to the file.
  image.resize(0x800);
  for (size_t i = headers; i < image.size(); ++i)
    image[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return image;
}

// Runs the program on damaged or unusual images, databases and surroundings. The hostile rows
// still expect exact reports, so a crash, a hang or a value read from beyond the file shows up as
// a difference.
TEST_F(EndToEnd, FaultTable) {
  const std::string img = FixtureImage();
  const std::string fa_old = Hex(img, 0x420, 1);
  const std::string mismatch = "File's Original Content Not Match!\n";
  // FA 0x420 patched, then a VA that the hostile headers leave unmapped.
  const std::string probe_db = "[A12]\nCount=2\n" + Entry(1, "FA:420", fa_old, "01") +
                               Entry(2, "VA:00401010", Hex(img, 0x210, 1), "02");
  // Entry 1 works by file offset and succeeds without usable headers. Entry 2 needs the section
  // table and is shown with FA 0 when nothing maps. That 0 is no real match: the row with all
  // bytes FF expects FF at an unmapped VA, which is also the byte at offset 0, and must still be
  // refused.
  const std::string probe_report_tail = Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" +
                                        Heading(2) + "VA: 00401010H\nFA: 00000000H\n" +
                                        mismatch;
  // Headers that lie outside the file are reported as base 0 and no sections, not as an error.
  const std::string zero_head = "ImageBase: 00000000H\nNumberOfSections: 0\n";
  const std::string patched = Patched(img, 0x420, "\x01");

  std::string many_sections = HostileImage(0x80);
  // NT+6 holds the number of sections, so the table now claims 65535 records.
  testing::PutLe(&many_sections, 0x86, 65535, 2);
  // Cuts the file at 0x1B4. The record of .text survives, so VA 0x401004 still maps to 0x204, but
  // that offset is past the end of the file and the entry is refused. The report keeps the
  // declared count.
  many_sections.resize(0x80 + 248 + 40 + 20);  // one whole record, half of the next
  std::string wrapping = FixtureImage();
  // The offsets 8, 12 and 16 in a record are VirtualSize, VirtualAddress and SizeOfRawData.
  // 0xFFFFF000 + 0x2000 is 0x100001000, which in 32 bits is 0x1000, so no address lies both at or
  // above the start and below the end.
  testing::PutLe(&wrapping, 0x80 + 248 + 8, 0x2000, 4);
  testing::PutLe(&wrapping, 0x80 + 248 + 12, 0xFFFFF000, 4);
  testing::PutLe(&wrapping, 0x80 + 248 + 16, 0x2000, 4);  // every byte in the file
  testing::PutLe(&wrapping, 0x80 + 248 + 40 + 8, 0, 4);  // .data holds nothing
  const std::string plus = Pe32PlusImage();
  const std::string zero_filled = ZeroFilledImage();
  const std::string four_head = "ImageBase: 00400000H\nNumberOfSections: 4\n";
  // Cuts the probe database before its second address and adds an entry by file offset instead, so
  // that both entries can succeed and the row shows the whole text was read.
  std::string utf16_odd = Utf16Le(probe_db.substr(0, probe_db.find("Addr2")) + "Addr2=FA:421\nOld2=" +
                                  Hex(img, 0x421, 1) + "\nNew2=02\n");
  // Adds half a UTF-16 unit at the end. The row expects the run to succeed as if that byte were
  // not there.
  utf16_odd.push_back('\x41');

  // 1,000 entries that flip one byte between 01 and 02, ending on 01: a
  // report longer than the output buffer.
  std::string toggles = "[A12]\nCount=1000\n" + Entry(1, "FA:420", fa_old, "02");
  // Each Old is the New of the entry before, so one entry left out or applied twice would stop the
  // run with a mismatch. Even numbers write 01 and odd ones 02; number 1000 is even, which gives
  // the 01 the row expects.
  for (int n = 2; n <= 1000; ++n)
    toggles += Entry(n, "FA:420", n % 2 ? "01" : "02", n % 2 ? "02" : "01");

  const Case cases[] = {
      {.name = "e_lfanew 0x7FFFFFFF",
       .database = probe_db,
       .status = 102,
       .report = zero_head + probe_report_tail,
       .input_bytes = HostileImage(0x7FFFFFFF)},
      {.name = "e_lfanew 0x80000000",
       .database = probe_db,
       .status = 102,
       .report = zero_head + probe_report_tail,
       .input_bytes = HostileImage(0x80000000)},
      {.name = "e_lfanew -4",
       .database = probe_db,
       .status = 102,
       .report = zero_head + probe_report_tail,
       .input_bytes = HostileImage(-4)},
      {.name = "all-0xFF headers",
       .database = "[A12]\nCount=1\n" + Entry(1, "VA:FFFFFFFF", "FF", "00"),
       .status = 102,
       .report = zero_head + Heading(1) + "VA: FFFFFFFFH\nFA: 00000000H\n" + mismatch,
       .input_bytes = std::string(4096, '\xFF')},
      {.name = "65535 sections declared, one and a half held",
       .database = "[A12]\nCount=2\n" + Entry(1, "VA:00401004", "00", "01") +
                   Entry(2, "VA:00402000", "00", "01"),
       .status = 102,
       .report = "ImageBase: 00400000H\nNumberOfSections: 65535\n" + Heading(1) +
                 "VA: 00401004H\nFA: 00000204H\n" + mismatch,
       .input_bytes = many_sections},
      {.name = "a section whose end wraps past 2^32",
       // 0x003FF800 - ImageBase is 0xFFFFF800, inside [0xFFFFF000, +0x2000)
       // only if the end did not wrap to 0x1000.
       .database = "[A12]\nCount=1\n" + Entry(1, "VA:003FF800", "00", "01"),
       .status = 102,
       .report = "ImageBase: 00400000H\nNumberOfSections: 2\n" + Heading(1) +
                 "VA: 003FF800H\nFA: 00000000H\n" + mismatch,
       .input_bytes = wrapping},
      // Each Old list holds the bytes at the offset that VirtualSize alone
      // would give: in the DOS header, in .rsrc.
      {.name = "a VA in .bss, which has no bytes in the file",
       .database = "[A12]\nCount=1\n" + Entry(1, "VA:00416020", "00 00 00 00", "01 00 00 00"),
       .status = 102,
       .report = four_head + Heading(1) + "VA: 00416020H\nFA: 00000000H\n" + mismatch,
       .input_bytes = zero_filled},
      {.name = "a VA past the bytes .data has in the file, where .rsrc's lie",
       .database = "[A12]\nCount=1\n" +
                   Entry(1, "VA:00402210", Hex(zero_filled, 0x610, 4), "01 00 00 00"),
       .status = 102,
       .report = four_head + Heading(1) + "VA: 00402210H\nFA: 00000000H\n" + mismatch,
       .input_bytes = zero_filled},
      {.name = "the last byte .data has in the file",
       .database = "[A12]\nCount=1\n" + Entry(1, "VA:004021FF", Hex(zero_filled, 0x5FF, 1), "01"),
       .report = four_head + Heading(1) + "VA: 004021FFH\nFA: 000005FFH\nOverwrite 1 Bytes ();\n" +
                 Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = Patched(zero_filled, 0x5FF, "\x01"),
       .input_bytes = zero_filled},
      {.name = "a PE32+ image is read with the 32-bit layout",
       .database = "[A12]\nCount=2\n" + Entry(1, "FA:210", "10", "AA") +
                   Entry(2, "VA:40001010", "10", "BB"),
       .status = 102,
       .report = "ImageBase: 00000001H\nNumberOfSections: 1\n" + Heading(1) +
                 "FA: 00000210H\nOverwrite 1 Bytes ();\n" + Heading(2) +
                 "VA: 40001010H\nFA: 00000000H\n" + mismatch,
       .input_bytes = plus},
      {.name = "an empty input",
       .database = "[A12]\nCount=1\n" + Entry(1, "FA:0", "00", "01"),
       .status = 102,
       .report = zero_head + Heading(1) + "FA: 00000000H\n" + mismatch,
       .input_bytes = ""},
      {.name = "a 1-byte input",
       .database = "[A12]\nCount=1\n" + Entry(1, "FA:0", "4D", "5A"),
       .report = zero_head + Heading(1) + "FA: 00000000H\nOverwrite 1 Bytes ();\n" +
                 Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = "Z",
       .input_bytes = "M"},
      {.name = "a character device with a section of its name",
       .database = "[zero]\nCount=1\n",
       .args = {"/dev/zero"},
       .status = 2,
       .report = "Cannot Copy File.\n",
       .skip_under_wine = "a device is not a Windows file",
       .output_name = "no-output-here"},
      {.name = "output directory not writable",
       .database = "[A12]\nCount=1\n" + Entry(1, "FA:420", fa_old, "01"),
       .status = 2,
       .report = "Cannot Copy File.\n",
       .as_nobody = true,
       .skip_under_wine = "the Wine prefix belongs to root"},
      // The copy must not be opened as descriptor 1, or a report longer than
      // the output buffer would be written into the image.
      {.name = "standard output closed: the report never lands in the copy",
       .database = toggles,
       .report = "",
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x420, "\x01"),
       .closed_stdout = true},
      {.name = "a 10 MB line in the database",
       .database = "[A12]\nCount=1\nJunk=" + std::string(10 << 20, 'x') + "\n" +
                   Entry(1, "FA:420", fa_old, "01"),
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" +
                 Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = patched},
      {.name = "NUL bytes in the database",
       .database = std::string("[A12]\n;\0\0\0\nJunk=\0\nCount=1\n", 26) +
                   Entry(1, "FA:420", fa_old, "01"),
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" +
                 Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = patched},
      {.name = "a UTF-16LE database of odd length",
       .database = utf16_odd,
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" + Heading(2) +
                 "FA: 00000421H\nOverwrite 1 Bytes ();\n" + Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = Patched(patched, 0x421, "\x02")},
      {.name = "a section header without ]",
       .database = "[A12\nCount=1\n" + Entry(1, "FA:420", fa_old, "01"),
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" +
                 Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = patched,
       .skip_under_wine = "Wine 8 takes no header without ], unlike Windows"},
  };
  for (const Case& c : cases) RunCase(c);
}

// Real PE32 images that nobody here wrote: the DLLs of Debian's mingw-w64
// packages, each patched through a VA taken from its own section table. A
// DLL with a section that has no bytes in the file (objdump shows it without
// CONTENTS: .bss) is also given an entry there, whose Old bytes are those
// its offset counted by VirtualSize alone would find: it must be refused.
TEST_F(EndToEnd, RealPe32Images) {
  std::vector<fs::path> images;
  // A directory that does not exist sets the error code, and the loop below then runs no step.
  // Stepping with the error code likewise ends the walk instead of throwing.
  for (const char* dir : {"/usr/lib/gcc/i686-w64-mingw32", "/usr/i686-w64-mingw32/lib"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string ext = it->path().extension().string();
      if (it->is_regular_file() && (ext == ".dll" || ext == ".exe")) images.push_back(it->path());
    }
  }
  if (images.empty()) GTEST_SKIP() << "no mingw-w64 PE32 images installed";
  // Counts what was really tested. The checks at the end require at least one of each kind, so a
  // change in objdump's output that made every image be passed over cannot look like success.
  size_t checked = 0, zero_filled = 0;
  for (const fs::path& path : images) {
    SCOPED_TRACE(path.string());
    // objdump -h: "  1 .text  00001234  6bcc1000  6bcc1000  00000400  2**4"
    FILE* p = ::popen(("i686-w64-mingw32-objdump -h '" + path.string() + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    // Set when objdump names the 32-bit PE format. Images of another kind, and files it cannot
    // read, leave it false and are passed over.
    bool pe32 = false;
    unsigned long size = 0, vma = 0, file_off = 0;
    // The last section line read, and the first section without contents.
    unsigned long last_size = 0, last_vma = 0, last_off = 0;
    unsigned long bss_size = 0, bss_vma = 0, bss_off = 0;
    while (std::fgets(line, sizeof line, p)) {
      if (std::strstr(line, "file format pei-i386")) pe32 = true;
      unsigned idx;
      char name[64];
      unsigned long s, v, l, f;
      // The columns are index, name, size, VMA, LMA and file offset, all in hex but the index.
      // Asking for six conversions rejects the title line and the line of flags that follows each
      // section.
      if (std::sscanf(line, " %u %63s %lx %lx %lx %lx", &idx, name, &s, &v, &l, &f) == 6) {
        // Keeps the first section that has a place in the file and at least 64 bytes, enough for
        // the four bytes patched at 32. The VMA already includes the image base, so it serves as a
        // VA without further sums.
        if (size == 0 && s >= 64 && f != 0) size = s, vma = v, file_off = f;
        last_size = s, last_vma = v, last_off = f;
      } else if (std::strstr(line, "ALLOC") && !std::strstr(line, "CONTENTS") &&
                 bss_size == 0 && last_size >= 8) {
        // The flags belong to the section line read just before, which is why its numbers were
        // kept. The minimum of 8 bytes leaves room for a four-byte entry.
        bss_size = last_size, bss_vma = last_vma, bss_off = last_off;
      }
    }
    ::pclose(p);
    if (!pe32 || size == 0) continue;
    const std::string image = ReadFile(path);
    // The same 32 is added to the VMA and to the file offset. For the sample line above, with VMA
    // 6bcc1000 and offset 400, the entry asks for VA 6BCC1020 and the report must show FA
    // 00000420H.
    const size_t at = file_off + 32;
    ASSERT_LT(at + 4, image.size());
    std::string flipped = image.substr(at, 4);
    // Inverts every bit, so all four bytes change and an entry that was not applied cannot pass.
    for (char& ch : flipped) ch = static_cast<char>(~ch);
    char addr[32], fa[32], va[32];
    // `addr` is the spelling the database uses; `va` and `fa` are the lines of the report, with a
    // space after the colon and an H at the end.
    std::snprintf(addr, sizeof addr, "VA:%08lX", vma + 32);
    std::snprintf(va, sizeof va, "VA: %08lXH\n", vma + 32);
    std::snprintf(fa, sizeof fa, "FA: %08zXH\n", at);

    Sandbox box;
    box.Database("[img]\nCount=1\n" + Entry(1, addr, Hex(image, at, 4), Hex(flipped, 0, 4)));
    WriteFile(box / "img.dll", image);
    const Result r = box.Run({"img.dll"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Searches for the lines instead of comparing the whole report, because base and section count
    // differ from image to image.
    EXPECT_NE(r.out.find(std::string(va) + fa + "Overwrite 4 Bytes ();\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFile(box / "img_Fixed.dll"), Patched(image, at, flipped));
    EXPECT_EQ(ReadFile(box / "img.dll"), image);
    ++checked;

    if (bss_size == 0) continue;
    // Stays at least four bytes before the end of the section: a size of 8 gives 4, a size of 100
    // gives 32. The entry therefore lies wholly inside it, and the missing file bytes are the
    // reason for the refusal.
    const unsigned long into = std::min<unsigned long>(32, bss_size - 4);
    const size_t old_at = bss_off + into;
    ASSERT_LT(old_at + 4, image.size());
    std::snprintf(addr, sizeof addr, "VA:%08lX", bss_vma + into);
    std::snprintf(va, sizeof va, "VA: %08lXH\n", bss_vma + into);
    // Replaces the database but keeps the sandbox, so img_Fixed.dll from the successful run is
    // still there. Its absence afterwards shows that the refused run removed it.
    box.Database("[img]\nCount=1\n" + Entry(1, addr, Hex(image, old_at, 4), "01 00 00 00"));
    const Result refused = box.Run({"img.dll"});
    EXPECT_EQ(refused.status, 102) << refused.out;
    EXPECT_NE(refused.out.find(std::string(va) +
                               "FA: 00000000H\nFile's Original Content Not Match!\n"),
              std::string::npos)
        << refused.out;
    EXPECT_FALSE(fs::exists(box / "img_Fixed.dll"));
    EXPECT_EQ(ReadFile(box / "img.dll"), image);
    ++zero_filled;
  }
  std::printf("[ IMAGES   ] %zu real PE32 images, %zu with an entry in a section without file bytes\n",
              checked, zero_filled);
  EXPECT_GT(checked, 0u);
  EXPECT_GT(zero_filled, 0u);
}

// Every example database in the guide for fix authors, run against the
// bundled example image with the exit status the guide gives for it.
TEST_F(EndToEnd, GuideExamples) {
  const fs::path source = KESTREL_SOURCE_DIR;
  const std::string guide = ReadFile(source / "docs" / "database.md");
  // In the guide, each example is announced by this marker, then the image's name and its status,
  // then the next ini block.
  const std::string marker = "<!-- example: ";
  size_t examples = 0;
  for (size_t at = guide.find(marker); at != std::string::npos;
       at = guide.find(marker, at + 1)) {
    char image_name[64] = {};
    int status = -1;
    // Exactly two values must be read. A marker with a typing error stops the test here instead of
    // being skipped, and the width of 63 leaves room for the final zero in the 64 bytes.
    ASSERT_EQ(std::sscanf(guide.c_str() + at + marker.size(), "%63s status=%d", image_name,
                          &status),
              2);
    // The opening fence with its ini tag and line break has seven characters, which is the 7 added
    // below to get past it. Both positions are checked before the text between them is cut out.
    const size_t begin = guide.find("```ini\n", at);
    const size_t end = guide.find("```", begin + 7);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string database = guide.substr(begin + 7, end - begin - 7);
    SCOPED_TRACE(database);

    Sandbox box;
    box.Database(database);
    const std::string image = ReadFile(source / "examples" / image_name);
    // ReadFile gives an empty string for a file that cannot be opened, so this catches an example
    // that names an image not in the examples directory.
    ASSERT_FALSE(image.empty());
    WriteFile(box / image_name, image);
    const Result r = box.Run({image_name});
    EXPECT_EQ(r.status, status) << r.out;
    EXPECT_EQ(ReadFile(box / image_name), image);
    ++examples;
  }
  // Without a lower bound, a guide whose markers had changed would give no examples and the test
  // would pass on nothing.
  EXPECT_GE(examples, 5u);
}

TEST_F(EndToEnd, DatabasePathTooLong) {
  // The executable lies so deep that "Kestrel.ini" beside it passes 259.
  fs::path deep;
  // Five directories of 50 characters. With the 23 characters of the sandbox root and the
  // separators the executable's directory has 278, and Kestrel.ini beside it 290, well past 259,
  // while no single name comes near the limit for one component.
  for (int i = 0; i < 5; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  Sandbox box(deep);
  box.Database("[A12]\nCount=1\n");
  // The input lies in the root under a short name and has a section in the database, so the
  // database's own path is the one that is too long.
  WriteFile(box / "A12.exe", FixtureImage());
  const Result r = box.Run({"A12.exe"});
  EXPECT_EQ(r.status, 6);
  // The start and the end of the message are looked for separately, since the path between them
  // holds the random name of the sandbox.
  EXPECT_NE(r.out.find("The Path Is Too Long: ["), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Kestrel.ini]\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(box / "A12_Fixed.exe"));
}

// What the _Fixed name holds after each ending, with an earlier copy there:
// the new result, the earlier copy when nothing was copied, and nothing
// when the run had a copy that it could not finish.
TEST_F(EndToEnd, OutputNameAfterEachEnding) {
  const std::string img = FixtureImage();
  const std::string earlier = "an earlier copy";
  // Makes a `setup` function for a given name. The inner lambda copies both strings because it is
  // called later from RunCase, when the argument passed here no longer exists.
  auto earlier_at = [earlier](const std::string& name) {
    return [earlier, name](Sandbox& box) { WriteFile(box / name, earlier); };
  };
  const std::string db = "[A12]\nCount=1\n" + Entry(1, "FA:420", Hex(img, 0x420, 1), "01");
  const std::string done_report =
      kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" + Done("A12_Fixed.exe");
  // The number opening each row's name is the exit status. Rows that expect the earlier copy name
  // its bytes; the rows for 5, 102 and 103 leave `output` at its default, so the earlier copy must
  // be gone.
  const Case cases[] = {
      {.name = "0: the result",
       .database = db,
       .report = done_report,
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x420, "\x01"),
       .setup = earlier_at("A12_Fixed.exe")},
      {.name = "1: untouched",
       .database = db,
       .args = {"B12.exe"},
       .status = 1,
       .report = "The File Not Exist: [B12.exe]\n",
       .output = Expect::kBytes,
       .output_bytes = earlier,
       .setup = earlier_at("B12_Fixed.exe"),
       .output_name = "B12_Fixed.exe"},
      {.name = "2: untouched",
       .database = db,
       .status = 2,
       .report = "Cannot Copy File.\n",
       .output = Expect::kBytes,
       .output_bytes = earlier,
       .setup = earlier_at("A12_Fixed.exe"),
       .fsize = 0x100},
      {.name = "101: untouched",
       .database = "[B12]\nCount=1\n",
       .status = 101,
       .report = kNoInfo,
       .output = Expect::kBytes,
       .output_bytes = earlier,
       .setup = earlier_at("A12_Fixed.exe")},
      {.name = "5: nothing",
       .database = db,
       .status = 5,
       .report = kHead + Heading(1) + "FA: 00000420H\nCannot Write File: [A12_Fixed.exe]\n",
       .setup = earlier_at("A12_Fixed.exe"),
       .fault = "write"},
      {.name = "102: nothing",
       .database = "[A12]\nCount=1\n" + Entry(1, "FA:420", "00", "01"),
       .status = 102,
       .report = kHead + Heading(1) + "FA: 00000420H\nFile's Original Content Not Match!\n",
       .setup = earlier_at("A12_Fixed.exe")},
      {.name = "103: nothing",
       .database = "[A12]\nCount=1\n",
       .status = 103,
       .report = kHead + Heading(1) + "The Fix Entry Is Invalid: [Addr1]\n",
       .setup = earlier_at("A12_Fixed.exe")},
  };
  for (const Case& c : cases) RunCase(c);
}

// A database of 100 MB whose looked-up section holds 50 million empty keys:
// the run needs little more memory than the file, and with less than that it
// ends with its own message instead of an abort.
TEST_F(EndToEnd, HugeDatabaseInBoundedMemory) {
  // RLIMIT_AS counts reserved address space, not memory in use. Wine, valgrind and the sanitizers
  // reserve far more than the program needs, so the limits below would stop them instead.
  if (UnderWine() || !Env("KESTREL_WRAPPER").empty() || !Env("KESTREL_SANITIZED").empty())
    GTEST_SKIP() << "an address-space limit needs the plain native build";
  const std::string img = FixtureImage();
  Sandbox box;
  std::string db = "[A12]\n";
  db.reserve(100 << 20);
  while (db.size() < (100 << 20)) db += "=\n";
  // Count and the entry stand behind all the empty keys, so the run has to get through the whole
  // section before it can find them.
  db += "Count=1\n" + Entry(1, "FA:420", Hex(img, 0x420, 1), "01");
  box.Database(db);
  WriteFile(box / "A12.exe", img);
  // 1000000 << 10 is 1,024,000,000 bytes, roughly ten times the size of the database. The second
  // run gets 64 MiB, less than the file itself.
  const Result roomy = box.Run({"A12.exe"}, {.input = std::nullopt,
                                             .address_space = rlim_t{1000000} << 10});
  EXPECT_EQ(roomy.status, 0) << roomy.out;
  EXPECT_EQ(ReadFile(box / "A12_Fixed.exe"), Patched(img, 0x420, "\x01"));
  const Result starved = box.Run({"A12.exe"}, {.input = std::nullopt,
                                               .address_space = rlim_t{64} << 20});
  EXPECT_EQ(starved.status, 7);
  // The report must consist of this line alone, so the shortage has to be met before any of the
  // head is printed.
  EXPECT_EQ(starved.out, "Cannot Alloc memory.\n");
  // It ran out before copying: the earlier result stays as it was.
  EXPECT_EQ(ReadFile(box / "A12_Fixed.exe"), Patched(img, 0x420, "\x01"));
}

// Two runs at once on the same input: both succeed, and the name holds one
// complete result.
TEST_F(EndToEnd, RunsAtOnce) {
  const bool slow = UnderWine() || !Env("KESTREL_WRAPPER").empty();
  // The overlap is left to chance, so a native build repeats it 200 times; under Wine or a wrapper
  // each start costs much more and 10 pairs have to do. In the first pair neither run finds a
  // result at the name, later pairs replace one.
  const int pairs = slow ? 10 : 200;
  const std::string img = FixtureImage();
  Sandbox box;
  box.Database("[A12]\nCount=1\n" + Entry(1, "VA:00401010", Hex(img, 0x210, 2), "EB 0C"));
  WriteFile(box / "A12.exe", img);
  const std::string fixed = Patched(img, 0x210, "\xEB\x0C");
  // `argv` below points into these strings, so the vector must stay alive and unchanged until the
  // last process is started.
  std::vector<std::string> command = box.Command({"A12.exe"});
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  // The argument A12.exe is relative, so each child has to enter the sandbox before the program
  // starts.
  posix_spawn_file_actions_addchdir_np(&actions, box.root().c_str());
  for (int pair = 0; pair < pairs; ++pair) {
    // Both processes are started before either is waited for; waiting inside the first loop would
    // run them one after the other.
    pid_t pids[2];
    for (pid_t& pid : pids)
      ASSERT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    for (pid_t pid : pids) {
      int wstatus = 0;
      ::waitpid(pid, &wstatus, 0);
      ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "pair " << pair;
    }
    // Read after both have ended. Whichever run named its copy last, the bytes must be one
    // complete result.
    ASSERT_EQ(ReadFile(box / "A12_Fixed.exe"), fixed) << "pair " << pair;
  }
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(ReadFile(box / "A12.exe"), img);
}

// Ctrl-C, a terminal closing, a polite kill, a timer, a CPU limit or any
// other signal that ends a process, while the copy is made: the run ends as
// that signal says and leaves no file behind, with an unnamed copy and with
// a hidden temporary name alike.
TEST_F(EndToEnd, InterruptedRunsLeaveNothing) {
  if (UnderWine()) GTEST_SKIP() << "POSIX signals";
  // A large sparse input copied in slow, small steps.
  for (const char* fault : {"slow-copy", "slow-copy,no-tmpfile"}) {
    // The default action of each of these signals is to end the process. SIGQUIT and SIGXCPU would
    // also dump core, which the harness turns off so that no core file appears among the results.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGVTALRM, SIGPROF,
                              SIGXCPU, SIGUSR1, SIGUSR2, SIGPWR, SIGIO, SIGRTMIN}) {
      SCOPED_TRACE(std::string(fault) + " " + strsignal(signal_number));
      Sandbox box;
      box.Database("[A12]\nCount=1\n" + Entry(1, "FA:0", "00", "01"));
      {
        std::ofstream(box / "A12.exe").close();
        // Extends the empty file to 64 MiB without writing data. The hole reads as zeros, so the
        // entry's Old byte 00 matches, and a run that was not interrupted would succeed and show
        // up as a failure here.
        fs::resize_file(box / "A12.exe", 64 << 20);
      }
      WriteFile(box / "A12_Fixed.exe", "an earlier copy");
      // The harness watches the process until its copy is open and under way, then sends the
      // signal once, so it arrives during the copy and not before it.
      const Result r =
          box.Run({"A12.exe"}, {.input = std::nullopt, .fault = fault, .signal_while_copying = signal_number});
      // This is the signal the process actually died of. A program that cleaned up and then left
      // through an ordinary exit would give 0 here.
      EXPECT_EQ(r.signal, signal_number);
      EXPECT_EQ(ReadFile(box / "A12_Fixed.exe"), "an earlier copy");
      EXPECT_EQ(TemporariesLeft(box.root()), std::vector<std::string>{});
    }
  }
}

// Another run publishes its result at the name while this one, which then
// fails, still copies: that result stays, with an unnamed copy and with a
// hidden temporary name alike.
TEST_F(EndToEnd, AResultPublishedMeanwhileStays) {
  if (UnderWine()) GTEST_SKIP() << "faults are injected by an ELF preload library";
  for (const char* fault : {"slow-copy", "slow-copy,no-tmpfile"}) {
    SCOPED_TRACE(fault);
    Sandbox box;
    // The sparse input holds 00 at offset 0, so an Old byte of 01 is bound to fail. That happens
    // after the copy, which gives `publish` its moment in between.
    box.Database("[A12]\nCount=1\n" + Entry(1, "FA:0", "01", "02"));
    {
      std::ofstream(box / "A12.exe").close();
      fs::resize_file(box / "A12.exe", 16 << 20);
    }
    WriteFile(box / "A12_Fixed.exe", "an earlier copy");
    // The harness calls this once, while the run holds its copy open. The file is completed under
    // another name and then renamed, so the _Fixed name goes from the earlier copy to the new
    // result in one step, as when a second run finishes.
    auto publish = [&](pid_t) {
      WriteFile(box / "other", "another run's result");
      fs::rename(box / "other", box / "A12_Fixed.exe");
    };
    const Result r = box.Run({"A12.exe"}, {.input = std::nullopt,
                                           .fault = fault,
                                           .while_copying = publish});
    EXPECT_EQ(r.status, 102) << r.out;
    // In the table of endings, status 102 removes the earlier copy. Here the file at the name is
    // no longer the one that was there at the start, and it must survive the same failure.
    EXPECT_EQ(ReadFile(box / "A12_Fixed.exe"), "another run's result");
    EXPECT_EQ(TemporariesLeft(box.root()), std::vector<std::string>{});
  }
}

// Without /proc (a mount namespace of its own), the executable and with it
// the database are still found, an unnamed copy is still named, and
// nothing is said on standard error; as root and as another user. And
// kestrel-check names the database it reads.
TEST_F(EndToEnd, WithoutProc) {
  if (UnderWine() || !Env("KESTREL_WRAPPER").empty() || !Env("KESTREL_SANITIZED").empty())
    GTEST_SKIP() << "the tools around a wrapped or sanitized run need /proc";
  // Tries a private mount namespace once before relying on it, since being root inside a container
  // does not guarantee the right to make one.
  if (::geteuid() != 0 ||
      std::system("unshare --mount --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "needs root and unshare";
  const std::string img = FixtureImage();
  for (const bool as_root : {true, false}) {
    SCOPED_TRACE(as_root ? "root" : "another user");
    Sandbox box;
    box.Database("[A12]\nCount=1\n" + Entry(1, "FA:420", Hex(img, 0x420, 1), "01"));
    WriteFile(box / "A12.exe", img);
    // mkdtemp creates the directory for its owner alone. The run as user 65534 must be able to
    // enter it and to create the result there.
    fs::permissions(box.root(), fs::perms::all);
    // The shell covers /proc with an empty tmpfs inside the new namespace, and private propagation
    // keeps that mount from reaching the rest of the system. The last word, sh, becomes $0; what
    // follows, the program and its arguments, becomes "$@" and replaces the shell.
    std::vector<std::string> prefix = {"unshare", "--mount", "--propagation", "private",
                                       "--", "sh", "-c",
                                       "mount -t tmpfs none /proc && exec \"$@\"", "sh"};
    if (!as_root) {
      // Added behind the shell's own arguments, so the change of user happens after the mount,
      // which needs root. The `as_nobody` option would put it in front of unshare, too early.
      prefix.insert(prefix.end(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const Result r = box.Run({"A12.exe"}, {.input = std::nullopt, .prefix = prefix});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" +
                         Done("A12_Fixed.exe"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(box / "A12_Fixed.exe"), Patched(img, 0x420, "\x01"));
    EXPECT_EQ(TemporariesLeft(box.root()), std::vector<std::string>{});
    if (Env("KESTREL_CHECK_EXE").empty()) continue;
    const Result check = box.RunProgram(box.AddProgram("KESTREL_CHECK_EXE"), {"A12.exe"},
                                        {.input = std::nullopt, .prefix = prefix});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("\n" + (box / "Kestrel.ini").string() +
                             ":3: note: A12.exe entry 1: would apply"),
              std::string::npos)
        << check.out;
  }
}

// Under Wine: a run killed outright while it copies a large file leaves the
// earlier copy in place and no temporary file, and the next run succeeds.
TEST_F(EndToEnd, KilledDuringTheCopy) {
  if (!UnderWine()) GTEST_SKIP() << "the POSIX build is killed at every step by strace below";
  Sandbox box;
  box.Database("[A12]\nCount=1\n" + Entry(1, "FA:0", "00", "01"));
  {
    std::ofstream(box / "A12.exe").close();
    // A sparse file of 1 GiB, large enough for the copy to be still in progress when the harness
    // sees it.
    fs::resize_file(box / "A12.exe", 1 << 30);
  }
  WriteFile(box / "A12_Fixed.exe", "an earlier copy");
  const Result killed = box.Run({"A12.exe"}, {.input = std::nullopt, .signal_while_copying = SIGKILL});
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(ReadFile(box / "A12_Fixed.exe"), "an earlier copy");
  // Wine's server closes the dead process's handles, and with them the
  // copy, a moment later.
  bool left = true;
  // Waits for at most 100 times 50 ms, about five seconds, and stops as soon as the directory is
  // clean.
  for (int tries = 0; left && tries < 100; ++tries) {
    left = !TemporariesLeft(box.root()).empty();
    if (left) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(left) << "a temporary file was left";
  const Result next = box.Run({"A12.exe"});
  EXPECT_EQ(next.status, 0) << next.out;
  // Compares the size alone; reading the result back would take a gigabyte of memory.
  EXPECT_EQ(fs::file_size(box / "A12_Fixed.exe"), uintmax_t{1} << 30);
}

// The system calls of one run, as strace writes them: name and the rest.
struct Call {
  // `name` is what the tests match and count calls by; `line` keeps the arguments and the result,
  // for example to tell a successful renameat from a failed one.
  std::string name, line;
};
// Runs the program once under strace and returns its calls in order. The run has to succeed, or
// the list would end at the point of failure and positions in it would mean little.
std::vector<Call> Trace(const Sandbox& box, const std::vector<std::string>& args) {
  const fs::path log = box / ".trace";
  // strace cuts strings at 32 characters by default; 4096 keeps the report's text whole enough to
  // search. The log goes to a file of its own, so it does not mix with the program's standard
  // error.
  const Result r = box.Run(args, {.input = std::nullopt, .prefix = {"strace", "-qq", "-s", "4096", "-o",
                                             log.string(), "--"}});
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<Call> calls;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    // The name is what stands before the first bracket: fsync(5) = 0 gives fsync. Lines that begin
    // with +++ or --- tell of exits and signals and are left out.
    const size_t paren = line.find('(');
    if (paren == std::string::npos || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0)
      continue;
    calls.push_back({line.substr(0, paren), line});
  }
  return calls;
}

// Needs a plain native run, since Wine or a wrapper such as valgrind would add system calls of its
// own to the trace, and an strace that can be started.
bool StraceUsable() {
  return !UnderWine() && Env("KESTREL_WRAPPER").empty() &&
         std::system("strace -V >/dev/null 2>&1") == 0;
}

// The copy reaches the medium before it takes the name, the name before
// the report says so.
TEST_F(EndToEnd, FlushedBeforeNamedBeforeReported) {
  if (!StraceUsable()) GTEST_SKIP() << "needs strace and the native build";
  const std::string img = FixtureImage();
  Sandbox box;
  box.Database("[A12]\nCount=1\n" + Entry(1, "FA:420", Hex(img, 0x420, 1), "01"));
  WriteFile(box / "A12.exe", img);
  // The two rounds allow for different ways of taking the name: a free name can be given with
  // linkat, while an existing file has to be replaced by a rename. The order of the steps must
  // hold for both.
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "replacing an earlier copy" : "no earlier copy");
    if (earlier) {
      WriteFile(box / "A12_Fixed.exe", "an earlier copy");
    } else {
      fs::remove(box / "A12_Fixed.exe");
    }
    const std::vector<Call> calls = Trace(box, {"A12.exe"});
    // The first call from `from` on that `match` takes.
    auto first = [&](const std::function<bool(const Call&)>& match, ptrdiff_t from = 0) {
      // Starting points below zero are raised to 0, because `named` is -1 when no such call was
      // found.
      for (auto i = static_cast<size_t>(std::max<ptrdiff_t>(from, 0)); i < calls.size(); ++i)
        if (match(calls[i])) return static_cast<ptrdiff_t>(i);
      return ptrdiff_t{-1};
    };
    const ptrdiff_t copied = first([](const Call& c) { return c.name == "copy_file_range"; });
    auto is_fsync = [](const Call& c) { return c.name == "fsync"; };
    const ptrdiff_t file_flushed = first(is_fsync);
    const ptrdiff_t named = first([](const Call& c) {
      // Requires the result to be 0 and the final name to appear, so a linkat that failed because
      // the name was taken is not mistaken for the moment of naming.
      return (c.name == "linkat" || c.name == "renameat") &&
             c.line.find("\"A12_Fixed.exe\"") != std::string::npos &&
             c.line.find(") = 0") != std::string::npos;
    });
    // Searches from the naming call on, so the flush of the file, which came earlier, cannot be
    // counted as the flush of the directory.
    const ptrdiff_t directory_flushed = first(is_fsync, named);
    const ptrdiff_t reported = first([](const Call& c) {
      return c.name == "write" && c.line.rfind("write(1,", 0) == 0 &&
             c.line.find("The Fixed File is:") != std::string::npos;
    });
    // A step that was not found has position -1. Testing the first one is enough: any later step
    // at -1 fails against the one before it.
    EXPECT_LT(-1, copied);
    EXPECT_LT(copied, file_flushed);
    EXPECT_LT(file_flushed, named);
    EXPECT_LT(named, directory_flushed);
    EXPECT_LT(directory_flushed, reported);
    EXPECT_EQ(ReadFile(box / "A12_Fixed.exe"), Patched(img, 0x420, "\x01"));
  }
}

// A run killed before each of its system calls in turn, with an earlier
// copy at the name: the input never changes, the name holds the earlier
// copy or the complete result, and nothing else is left, except between
// naming the unnamed copy and renaming it over the earlier one, where a
// complete copy remains under a hidden name. It carries no mark (its
// first bytes are the result's), so no run can tell it from a person's
// file: the next run leaves it, as docs/reliability.md says.
TEST_F(EndToEnd, KilledBeforeEachSystemCall) {
  if (!StraceUsable()) GTEST_SKIP() << "needs strace and the native build";
  const std::string img = FixtureImage();
  const std::string db = "[A12]\nCount=2\n" +
                         Entry(1, "VA:00401010", Hex(img, 0x210, 2), "EB 0C") +
                         Entry(2, "FA:00000420", Hex(img, 0x420, 3), "90,90,90");
  const std::string fixed = Patched(Patched(img, 0x210, "\xEB\x0C"), 0x420, "\x90\x90\x90");
  const std::string earlier = "an earlier copy";
  Sandbox box;
  box.Database(db);
  WriteFile(box / "A12.exe", img);
  WriteFile(box / "A12_Fixed.exe", earlier);
  // Traced with an earlier copy in place, the same state that each killed run starts from, so the
  // list includes the calls that replace it.
  const std::vector<Call> calls = Trace(box, {"A12.exe"});
  // A trace that came back almost empty would leave the loop nothing to kill, and the test would
  // pass without testing.
  ASSERT_GT(calls.size(), 20u);
  // Everything that may lie in the sandbox between runs, including the harness's files for
  // standard input and error and the log written by Trace. Any other name counts as left behind by
  // the killed run.
  const std::set<std::string> ours = {"A12.exe", "A12_Fixed.exe", "Kestrel.ini", "kestrel",
                                      ".stdin", ".stderr", ".trace"};
  std::map<std::string, int> seen;
  int points = 0, hidden_left = 0;
  for (const Call& call : calls) {
    // strace counts calls by name, so the position within the whole trace has to become a count
    // for this name: the third openat of the list is reached with when=3.
    const int nth = ++seen[call.name];
    SCOPED_TRACE(call.line);
    // The sandbox is shared by all kill points, and a run killed late may already have put its
    // result here, so the starting state is restored each time.
    WriteFile(box / "A12_Fixed.exe", earlier);
    // The signal is injected into the traced program. When that program dies of a signal, strace
    // ends itself with the same one, which is how SIGKILL becomes visible in the result.
    const Result r = box.Run(
        {"A12.exe"}, {.input = std::nullopt,
                      .prefix = {"strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call.name,
                                 "-e", "inject=" + call.name + ":signal=KILL:when=" +
                                           std::to_string(nth),
                                 "--"}});
    ++points;
    EXPECT_EQ(ReadFile(box / "A12.exe"), img);
    const std::string now = ReadFile(box / "A12_Fixed.exe");
    EXPECT_TRUE(now == earlier || now == fixed) << "status " << r.status;
    // Killed, unless this run never made that call as often (then it ran
    // to the end): a tracer that cannot inject must not pass for a kill.
    EXPECT_TRUE(r.signal == SIGKILL || (r.status == 0 && now == fixed))
        << "status " << r.status << ", signal " << r.signal;
    for (const auto& entry : fs::directory_iterator(box.root())) {
      const std::string name = entry.path().filename().string();
      if (ours.count(name)) continue;
      // Accepts a leftover only if all three hold: a hidden temporary name, a kill at renameat,
      // and contents equal to the finished result. A partial file or one left at another call is
      // reported.
      const bool hidden_copy = name.rfind(".kestrel-", 0) == 0 && call.name == "renameat" &&
                               ReadFile(entry.path()) == fixed;
      EXPECT_TRUE(hidden_copy) << "left: " << name;
      if (hidden_copy) {
        ++hidden_left;
        // Starts the program again with the leftover in place: it must succeed and must not touch
        // that file. The file is then removed, so it is not counted again at the next kill point.
        EXPECT_EQ(box.Run({"A12.exe"}).status, 0);
        EXPECT_EQ(ReadFile(entry.path()), fixed) << "the next run leaves an unmarked file";
        fs::remove(entry.path());
      }
    }
  }
  std::printf("[ CRASHES  ] %d kill points, %d left a complete hidden copy\n", points,
              hidden_left);
  // The window between the two naming steps is a single call, so more than one leftover would mean
  // that another step leaves files too.
  EXPECT_LE(hidden_left, 1);
}

// Requests for help and version take the input path's place only as the
// exact first argument and only when no file of that name exists.
TEST_F(EndToEnd, CommandLine) {
  const std::string img = FixtureImage();
  const std::string db = "[A12]\nCount=1\n" + Entry(1, "FA:420", Hex(img, 0x420, 1), "01");
  // Here `fixed` is report text, not image bytes. It stops before the completion lines because the
  // rows that use it end with different output names.
  const std::string fixed = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n";
  const std::string patched = Patched(img, 0x420, "\x01");
  const std::string version = "kestrel " KESTREL_VERSION "\n";
  // Rows for --version with the fixture present also check, through the default `output`, that
  // nothing was patched. The rows with a file or directory named like an option show that an
  // existing name wins over the option.
  const Case cases[] = {
      {.name = "--version", .database = db, .args = {"--version"}, .report = version},
      {.name = "--version, further arguments ignored",
       .database = db,
       .args = {"--version", "A12.exe"},
       .report = version},
      {.name = "--help after the input is ignored",
       .database = db,
       .args = {"A12.exe", "--help"},
       .report = fixed + Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = patched},
      {.name = "a typed --help is a path",
       .database = db,
       .args = {},
       .typed = "--help\n",
       .status = 1,
       .report = "Input the source bios file[XXX.exe] to fix:\nThe File Not Exist: [--help]\n"},
      {.name = "a file named --help is patched",
       .database = "[--help]\nCount=1\n" + Entry(1, "FA:420", Hex(img, 0x420, 1), "01"),
       .args = {"--help"},
       .report = fixed + Done("--help_Fixed"),
       .output = Expect::kBytes,
       .output_bytes = patched,
       .output_name = "--help_Fixed",
       .input_name = "--help"},
      {.name = "a directory named -h is the input",
       .database = db,
       .args = {"-h"},
       .status = 101,
       .report = kNoInfo,
       .setup = [](Sandbox& box) { fs::create_directory(box / "-h"); },
       .output_name = "-h_Fixed"},
  };
  for (const Case& c : cases) RunCase(c);
  // Near misses are input paths.
  for (const char* word : {"--HELP", "-H", "-help", "--version "}) {
    // Each word differs from a real option by case, by a dash or by a trailing space. The empty
    // `output` default and status 1 show that it was looked up as a path and nothing was written.
    RunCase({.name = word,
             .database = db,
             .args = {word},
             .status = 1,
             .report = std::string("The File Not Exist: [") + word + "]\n"});
  }

  // The usage: the same for every spelling, naming the database beside this
  // executable, with the exit statuses every document lists.
  std::string usage;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"-?"}, {"/?"}, {"--help", "A12.exe"}}) {
    SCOPED_TRACE(args[0]);
    Sandbox box;
    box.Database(db);
    WriteFile(box / "A12.exe", img);
    const Result r = box.Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
    // Uses just the last part of the sandbox path. The part before it is spelled differently under
    // Wine, with a drive letter and backslashes.
    const std::string sandbox = box.root().filename().string();
    const size_t at = r.out.find(sandbox + (UnderWine() ? "\\" : "/") + "Kestrel.ini\n");
    // Must stop here on failure, because the position is used below to cut the text apart.
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(box / "A12_Fixed.exe"));
    // Only the sandbox's name differs from one run to the next.
    const std::string text = r.out.substr(0, at) + "SANDBOX" + r.out.substr(at + sandbox.size());
    // The first spelling supplies the text that the others are compared with, and the name
    // replaced by a fixed word makes texts from different sandboxes comparable.
    if (usage.empty()) usage = text;
    EXPECT_EQ(text, usage);
  }
  // Reads the numbers from the usage between the line that starts with Exit status: and the one
  // that starts with Writing. This list is then the reference for all the documents.
  const std::vector<int> statuses = ListedStatuses(usage, "Exit status:", "Writing", " ");
  EXPECT_EQ(statuses.size(), 11u) << usage;
  const fs::path source = KESTREL_SOURCE_DIR;
  // Where a document keeps its list: the start of the line before it, the start of the line after
  // it, or null to read to the end, and what stands in front of each number.
  struct Document {
    const char* path;
    const char* from;
    const char* until;
    const char* prefix;
  };
  // In the Markdown tables a row such as "| 101 | ..." yields 101, while the title and ruler rows
  // have no digits after the prefix and are passed over. Order counts as well as content, since
  // whole vectors are compared.
  for (const Document& d : {Document{"README.md", "## Exit statuses", "## ", "| "},
                            Document{"docs/database.md", "## What each exit status", "## ", "| "},
                            Document{"docs/kestrel.1", ".SH EXIT STATUS", ".SH", ".B "},
                            Document{"packaging/windows/README.txt", "Exit statuses", nullptr, "  "}}) {
    EXPECT_EQ(ListedStatuses(ReadFile(source / d.path), d.from, d.until, d.prefix), statuses)
        << d.path << " and the usage list different exit statuses";
  }
}

}  // namespace
}  // namespace kestrel
