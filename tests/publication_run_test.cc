// Whole runs of kestrel and kestrel-diff --db in-process on the real POSIX
// platform, with one step of the file layer failing through its system-call
// table: the exit status, the report and what the name holds afterwards,
// on a file system with unnamed files and on one without. The database
// lies beside a run's own executable, in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diff/diff.h"
#include "e2e_harness.h"
#include "publication_steps.h"
#include "publish/platform_posix.h"
#include "run/exit_status.h"
#include "kestrel/run_fix.h"
#include "syscall_faults.h"
#include "text/text.h"

namespace kestrel {
namespace {

using testing::Call;
using testing::Fault;
using testing::Injection;
using testing::IsDirectory;
using testing::IsRegular;
using testing::U;

// The platform as the programs have it, but for its executable, which
// lies in the scratch directory, and its report, which is kept here.
class InProcess : public PosixPlatform {
 public:
  explicit InProcess(fs::path directory) : executable_(std::move(directory) / "kestrel") {}
  std::u16string ExecutablePath(bool* too_long) override {
    *too_long = false;
    return U(executable_);
  }
  void Write(std::u16string_view text) override { report += text; }
  void Flush() override {}
  std::optional<std::u16string> ReadLine(size_t) override { return std::nullopt; }

  std::u16string report;

 private:
  fs::path executable_;
};

class Errors : public ReportSink {
 public:
  void Write(std::u16string_view text) override { said += text; }
  std::u16string said;
};

using Scratch = testing::ScratchDir;

bool Creates(const Call& c) { return (c.flags & O_TMPFILE) == O_TMPFILE || (c.flags & O_CREAT); }
bool Swaps(const Call& c) { return (c.flags & RENAME_EXCHANGE) != 0; }
bool OnFile(const Call& c) { return IsRegular(c.fd); }
bool OnDirectory(const Call& c) { return IsDirectory(c.fd); }

const char* LayoutName(bool unnamed) {
  return unnamed ? "unnamed files" : "hidden files";
}

// --- kestrel ---------------------------------------------------------------

const std::string kEarlier = "an earlier copy";

std::string Database() {
  const std::string img = FixtureImage();
  return "[A12]\nCount=2\nAddr1=VA:00401010\nOld1=" + Hex(img, 0x210, 2) +
         "\nNew1=EB 0C\nAddr2=FA:00000420\nOld2=" + Hex(img, 0x420, 3) + "\nNew2=90 90 90\n";
}

std::string Fixed() {
  return Patched(Patched(FixtureImage(), 0x210, "\xEB\x0C"), 0x420, "\x90\x90\x90");
}

// kestrel's report and status as they were before any of this: scripts
// parse them, so each step that fails ends as its row in README's table.
TEST(RunFixInProcess, EachStepOfThePublicationFailing) {
  const fs::path* input_path = nullptr;
  auto change_input = [&input_path] {
    std::fstream f(*input_path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(0x500);
    f.put('#');
  };
  auto after_the_copy = [&input_path](const Call& c) {
    struct stat held, named;
    return posix::KernelSyscalls().fstat(c.fd, &held) == 0 &&
           ::stat(input_path->c_str(), &named) == 0 && held.st_ino == named.st_ino;
  };
  struct Row {
    const char* step;
    Fault fault;
    ExitStatus status;
    std::string last_line;  // of the report; {OUTPUT} stands for the output's path
    bool holds_earlier, holds_result;
    bool coarse = false;
    bool unnamed_only = false;
  };
  const Row rows[] = {
      {"the copy cannot be created", {"openat", EACCES, Creates}, ExitStatus::kCannotCopy,
       "Cannot Copy File.", true, false},
      {"the input changes within the same second of its copy (whole-second times)",
       {"fstat", 0, after_the_copy, 1, change_input, false}, ExitStatus::kCannotCopy,
       "Cannot Copy File.", true, false, /*coarse=*/true},
      {"writing an entry fails", {"pwrite", ENOSPC, [](const Call& c) { return c.at == 0x210; }},
       ExitStatus::kCannotWrite, "Cannot Write File: [{OUTPUT}]", false, false},
      {"flushing the copy fails", {"fsync", EIO, OnFile}, ExitStatus::kCannotWrite,
       "Cannot Write File: [{OUTPUT}]", false, false},
      {"linking the unnamed copy to a name fails", {"linkat", EIO}, ExitStatus::kCannotWrite,
       "Cannot Write File: [{OUTPUT}]", false, false, false, /*unnamed_only=*/true},
      {"the rename over the name fails", {"renameat", EIO}, ExitStatus::kCannotWrite,
       "Cannot Write File: [{OUTPUT}]", false, false},
      {"flushing the directory after the rename fails", {"fsync", EIO, OnDirectory},
       ExitStatus::kCannotWrite, "Cannot Write File: [{OUTPUT}]", false, false},
      {"nothing fails", {}, ExitStatus::kOk, "{OUTPUT}", false, true},
  };
  for (const Row& r : rows) {
    for (const bool unnamed : {true, false}) {
      if (r.unnamed_only && !unnamed) continue;
      SCOPED_TRACE(std::string(r.step) + ", " + LayoutName(unnamed));
      Scratch dir;
      const fs::path input = dir / "A12.exe", output = dir / "A12_Fixed.exe";
      input_path = &input;
      WriteFile(dir / "Kestrel.ini", Database());
      WriteFile(input, FixtureImage());
      const struct timespec long_ago[2] = {{1600000000, 0}, {1600000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), long_ago, 0), 0);
      WriteFile(output, kEarlier);
      InProcess platform(dir.path());
      ExitStatus status;
      {
        Injection inject(r.fault, {.unnamed_files = unnamed, .coarse_times = r.coarse});
        status = RunFix(platform, {u"kestrel", U(input)});
        EXPECT_TRUE(inject.fired() || r.fault.call.empty()) << "the step was never reached";
      }
      EXPECT_EQ(ExitCode(status), ExitCode(r.status));
      std::string last_line = r.last_line;
      if (const size_t at = last_line.find("{OUTPUT}"); at != std::string::npos)
        last_line.replace(at, 8, output.string());
      const std::string report = EncodeUtf8(platform.report);
      EXPECT_TRUE(report.size() > last_line.size() &&
                  report.compare(report.size() - last_line.size() - 1, std::string::npos,
                                 last_line + "\n") == 0)
          << report;
      std::error_code ec;
      const bool present = fs::exists(fs::symlink_status(output, ec));
      EXPECT_EQ(present && ReadFile(output) == kEarlier, r.holds_earlier);
      EXPECT_EQ(present && ReadFile(output) == Fixed(), r.holds_result);
      EXPECT_EQ(present, r.holds_earlier || r.holds_result) << "the name holds something else";
      std::vector<std::string> names = {"A12.exe", "Kestrel.ini"};
      if (present) names.insert(names.begin() + 1, "A12_Fixed.exe");
      EXPECT_EQ(dir.Names(), names) << "no hidden file is left";
    }
  }
}

// --- kestrel-diff --db ---------------------------------------------------------

const std::string kEarlierDb = "; fixes\n[B7]\nCount=1\nAddr1=FA:00000010\nOld1=00\nNew1=01\n";
// A database a pass reads in three pieces.
std::string LargeDb() { return testing::LargeDatabase(kEarlierDb, "\n"); }

// The fixture with random bytes in its sections, where the change made is
// the only one of its kind: kestrel-diff then has nothing to note.
std::string Original() {
  std::string image = FixtureImage();
  std::mt19937 random(5);
  for (size_t i = 0x200; i < image.size(); ++i) image[i] = static_cast<char>(random());
  return image;
}

struct DiffRun {
  int status;
  std::string out, err;
};

DiffRun Diff(const Scratch& dir, std::vector<std::u16string> options) {
  InProcess platform(dir.path());
  Errors errors;
  std::vector<std::u16string> arguments = {u"kestrel-diff"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(U(dir / "A12.exe"));
  arguments.push_back(U(dir / "new.exe"));
  const int status = static_cast<int>(RunDiff(platform, errors, arguments));
  return {status, EncodeUtf8(platform.report), EncodeUtf8(errors.said)};
}

// The five file faults of kestrel-diff --db, and each step of its
// publication failing: what it says, its status, and what the database and
// the files beside it hold afterwards.
TEST(RunDiffInProcess, TheDatabaseAfterEachEnding) {
  const fs::path* db_path = nullptr;
  auto append = [&db_path] { std::ofstream(*db_path, std::ios::app) << "; edited\n"; };
  struct Row {
    const char* name;
    std::function<void(const Scratch&)> setup;
    std::vector<std::u16string> options;
    Fault fault;
    DiffExit status;
    std::string says;      // in standard error ("" when it says nothing)
    bool added;            // the database holds the new section
    std::string db_after = "";  // else what it holds
    bool coarse = false;        // times in whole seconds
  };
  auto read_only = [](const Scratch& d) { fs::permissions(d / "Kestrel.ini", fs::perms(0444)); };
  auto linked = [](const Scratch& d) { fs::create_hard_link(d / "Kestrel.ini", d / "other.ini"); };
  // The 32 bytes around the change occur a second time in A12.exe: the
  // section is made all the same, with a note.
  auto repeated = [](const Scratch& d) {
    std::string image = Original();
    image.replace(0x300, 0x40, image.substr(0x200, 0x40));
    WriteFile(d / "A12.exe", image);
    WriteFile(d / "new.exe", Patched(image, 0x210, "\xEB\x0C"));
  };
  auto persons = [](const Scratch& d) {
    WriteFile(d / ".kestrel-backup", "mine");
    WriteFile(d / ".kestrel-2024v1", "mine too");
  };
  auto large = [](const Scratch& d) { WriteFile(d / "Kestrel.ini", LargeDb()); };
  auto same_size = [&db_path] {
    std::fstream f(*db_path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(2);
    f.put('#');
  };
  // The reads of the database the new version holds, locked: at its start
  // (once for the scan, then for the copy), or further on.
  auto at_start = [](const Call& c) { return testing::HoldsLock(c.fd) && c.at == 0; };
  auto further = [](const Call& c) {
    return testing::HoldsLock(c.fd) && c.at == static_cast<off_t>(NewVersion::kEarlierPiece);
  };
  std::string edited = kEarlierDb;
  edited[2] = '#';
  const std::string db = "{DB}";
  const Row rows[] = {
      {"added", nullptr, {}, {}, DiffExit::kDone, "", true},
      {"a person's hidden files beside the database stay (fault 1)", persons, {}, {}, DiffExit::kDone,
       "", true},
      {"an edit saved between the check and the swap is kept (fault 2)", nullptr, {},
       {"renameat2", 0, Swaps, 0, append, false}, DiffExit::kRefused,
       db + " changed while the section was made: nothing was written; run kestrel-diff again",
       false, kEarlierDb + "; edited\n"},
      {"the folder cannot be flushed once the new version is in place (fault 3)", nullptr, {},
       {"fsync", EIO, OnDirectory}, DiffExit::kUnreadable,
       db + " holds [A12] now, but its folder could not be flushed to the medium "
            "(Input/output error): the section may not survive a power cut",
       true},
      {"the folder cannot be flushed, and the section has a note", repeated, {},
       {"fsync", EIO, OnDirectory}, DiffExit::kUnreadable,
       "note: Old1 occurs 2 times in {DIR}/A12.exe: no bytes around its change, up to 32 in "
       "all, occur only there\nkestrel-diff: " + db +
           " holds [A12] now, but its folder could not be flushed to the medium "
           "(Input/output error): the section may not survive a power cut",
       true},
      {"a read-only database (fault 5)", read_only, {}, {}, DiffExit::kRefused,
       db + " is read-only (its mode 0444 lets no one write it): nothing was written", false,
       kEarlierDb},
      {"a hard-linked database (fault 5)", linked, {}, {}, DiffExit::kRefused,
       db + " is hard-linked (the file has 2 names): a new version would take this name only "
            "and leave the old text at the others, so nothing was written (--split-links "
            "allows it)",
       false, kEarlierDb},
      {"a hard-linked database, its links to be split", linked, {u"--split-links"}, {},
       DiffExit::kDone, "", true},
      {"the new version cannot be created", nullptr, {}, {"openat", EACCES, Creates},
       DiffExit::kUnreadable, "cannot create a file in the folder of " + db + ": Permission denied",
       false, kEarlierDb},
      {"writing the new version fails", nullptr, {},
       {"pwrite", ENOSPC, [](const Call& c) { return c.size > 16; }}, DiffExit::kUnreadable,
       "cannot write " + db + ": No space left on device; it is as it was", false, kEarlierDb},
      {"flushing the new version fails", nullptr, {}, {"fsync", EIO, OnFile}, DiffExit::kUnreadable,
       "cannot write " + db + ": Input/output error; it is as it was", false, kEarlierDb},
      {"the swap fails", nullptr, {}, {"renameat2", EIO, Swaps}, DiffExit::kUnreadable,
       "cannot write " + db + ": Input/output error; it is as it was", false, kEarlierDb},
      {"reading the database fails", nullptr, {}, {"pread", EIO, at_start}, DiffExit::kUnreadable,
       "cannot read " + db + ": Input/output error", false, kEarlierDb},
      {"a read of the database fails part-way through the copy", large, {},
       {"pread", EIO, further, 1}, DiffExit::kUnreadable,
       "cannot read " + db + ": Input/output error; it is as it was", false, LargeDb()},
      {"the database is edited in the same second between the scan and the copy", nullptr, {},
       {"pread", 0, at_start, 1, same_size, false}, DiffExit::kRefused,
       db + " changed while the section was made: nothing was written; run kestrel-diff again",
       false, edited, /*coarse=*/true},
  };
  for (const Row& r : rows) {
    for (const bool unnamed : {true, false}) {
      SCOPED_TRACE(std::string(r.name) + ", " + LayoutName(unnamed));
      Scratch dir;
      const fs::path database = dir / "Kestrel.ini";
      db_path = &database;
      WriteFile(dir / "A12.exe", Original());
      WriteFile(dir / "new.exe", Patched(Original(), 0x210, "\xEB\x0C"));
      WriteFile(database, kEarlierDb);
      if (r.setup) r.setup(dir);
      const auto names = dir.Names();
      DiffRun run;
      {
        Injection inject(r.fault, {.unnamed_files = unnamed, .coarse_times = r.coarse});
        std::vector<std::u16string> options = {u"--db", U(database)};
        options.insert(options.end(), r.options.begin(), r.options.end());
        run = Diff(dir, options);
        EXPECT_TRUE(inject.fired() || r.fault.call.empty()) << "the step was never reached";
      }
      EXPECT_EQ(run.status, static_cast<int>(r.status)) << run.err;
      std::string says = r.says;
      for (const auto& [name, path] : {std::pair{db, database}, std::pair{std::string("{DIR}"), dir.path()}}) {
        for (size_t at; (at = says.find(name)) != std::string::npos;) says.replace(at, name.size(), path);
      }
      EXPECT_EQ(run.err, says.empty() ? "" : "kestrel-diff: " + says + "\n");
      EXPECT_EQ(run.out, r.status == DiffExit::kDone
                             ? "added [A12] (1 entry) to " + database.string() + "\n"
                             : "");
      const std::string now = ReadFile(database);
      if (r.added) {
        EXPECT_EQ(now.substr(0, kEarlierDb.size() + 7), kEarlierDb + "\n[A12]\n") << now;
      } else {
        EXPECT_EQ(now, r.db_after);
      }
      // Nothing left beside it, and every other file as it was.
      EXPECT_EQ(dir.Names(), names);
      if (fs::exists(dir / "other.ini")) {
        EXPECT_EQ(ReadFile(dir / "other.ini"), r.added ? kEarlierDb : now);
      }
      if (fs::exists(dir / ".kestrel-backup")) {
        EXPECT_EQ(ReadFile(dir / ".kestrel-backup"), "mine");
        EXPECT_EQ(ReadFile(dir / ".kestrel-2024v1"), "mine too");
      }
    }
  }
}

}  // namespace
}  // namespace kestrel
