// The publication protocols of the POSIX layer with each step failing in
// turn, injected in-process through the system-call table: what the name
// holds afterwards and what is reported, on a file system with unnamed
// files and on one without (hidden files). Then a run killed before each
// call, whose leftover the next run removes; the sweep, which removes only
// the hidden files Kestrel made; the lock and the swap that
// keep concurrent edits of a database; read-only and hard-linked
// databases; and the reasons kept for messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/publication_steps.h"
#include "../../tests/scratch.h"
#include "../../tests/syscall_faults.h"
#include "platform/posix_file.h"
#include "platform/posix_mapped_file.h"
#include "platform/posix_syscalls.h"
#include "publish/platform_posix.h"
#include "publish/posix_temp_names.h"
#include "text/text.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using testing::Begun;
using testing::Call;
using testing::CopySteps;
using testing::Ends;
using testing::ExpectCopyEnd;
using testing::Fault;
using testing::Holds;
using testing::Injection;
using testing::IsDirectory;
using testing::IsRegular;
using testing::Input;
using testing::kEarlierCopy;
using testing::Layout;
using testing::NewVersionSteps;
using testing::Put;
using testing::Result;
using testing::U;
using testing::VersionSteps;
using testing::WhatIsAt;

using Scratch = testing::ScratchDir;
using testing::ReadFile;
using testing::WriteFile;

// Puts `byte` at `at` in `path` in place, keeping its size; what was there.
char PutInPlace(const fs::path& path, size_t at, char byte) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekg(static_cast<std::streamoff>(at));
  const char was = static_cast<char>(f.get());
  f.seekp(static_cast<std::streamoff>(at));
  f.put(byte);
  return was;
}

// Changes one byte of `path` in place, keeping its size.
void ChangeInPlace(const fs::path& path, size_t at) { PutInPlace(path, at, '#'); }

bool Creates(const Call& c) { return (c.flags & O_TMPFILE) == O_TMPFILE || (c.flags & O_CREAT); }
bool Swaps(const Call& c) { return (c.flags & RENAME_EXCHANGE) != 0; }
bool OnFile(const Call& c) { return IsRegular(c.fd); }
bool OnDirectory(const Call& c) { return IsDirectory(c.fd); }

// Which file systems a step exists on.
enum class Where { kBoth, kUnnamedOnly, kHiddenOnly };

std::vector<bool> Layouts(Where where) {
  if (where == Where::kUnnamedOnly) return {true};
  if (where == Where::kHiddenOnly) return {false};
  return {true, false};
}

const char* LayoutName(bool unnamed) {
  return unnamed ? "unnamed files (ext4, xfs, btrfs, tmpfs)"
                 : "hidden files (FAT32, exFAT, NTFS through FUSE)";
}

// --- The copy (kestrel's _Fixed) -------------------------------------------

struct CopyStep {
  const char* step;
  Fault fault;
  Ends ends;
  Holds holds;
  std::u16string why = u"";  // LastError when there is no copy
  Where where = Where::kBoth;
  bool coarse = false;
};

// CopyToNew, two writes and Publish, with an earlier copy at the name, each
// step failing in turn: the name holds the earlier copy while nothing was
// made, nothing once a made copy could not be published (a file called
// _Fixed that is not this run's result is too easy to flash), and the
// result only when everything succeeded; no hidden file is ever left.
TEST(PosixPublication, EachStepOfTheCopyFailing) {
  const fs::path* input_path = nullptr;
  auto change_input = [&input_path] { ChangeInPlace(*input_path, 1000); };
  // The input's own fstat once the kernel has copied it, the first being
  // the one made when it is opened: a change there is one made while the
  // copy was made, after the bytes it touches were copied.
  auto after_the_copy = [&input_path](const Call& c) {
    struct stat held, named;
    return posix::KernelSyscalls().fstat(c.fd, &held) == 0 &&
           ::stat(input_path->c_str(), &named) == 0 && held.st_ino == named.st_ino;
  };
  const CopyStep steps[] = {
      {"the copy cannot be created", {"openat", EACCES, Creates}, Ends::kNoCopy, Holds::kEarlier,
       u"Permission denied"},
      {"the kernel's copy fails", {"copy_file_range", EIO}, Ends::kNoCopy, Holds::kEarlier,
       u"Input/output error"},
      {"the input changes while it is copied",
       {"fstat", 0, after_the_copy, 1, change_input, false}, Ends::kNoCopy, Holds::kEarlier,
       u"the input changed while it was copied"},
      {"the input changes within the same second (whole-second times)",
       {"fstat", 0, after_the_copy, 1, change_input, false}, Ends::kNoCopy, Holds::kEarlier,
       u"the input changed while it was copied", Where::kBoth, /*coarse=*/true},
      {"writing an entry fails", {"pwrite", ENOSPC, [](const Call& c) { return c.at == 0x20; }},
       Ends::kWriteFails, Holds::kNothing},
      {"flushing the copy fails", {"fsync", EIO, OnFile}, Ends::kPublishFails, Holds::kNothing},
      {"linking the unnamed copy to a name fails", {"linkat", EIO}, Ends::kPublishFails,
       Holds::kNothing, u"", Where::kUnnamedOnly},
      {"the rename over the name fails", {"renameat", EIO}, Ends::kPublishFails, Holds::kNothing},
      {"flushing the directory after the rename fails", {"fsync", EIO, OnDirectory},
       Ends::kPublishFails, Holds::kNothing},
      {"nothing fails", {}, Ends::kPublished, Holds::kResult},
      {"nothing fails (whole-second times)", {}, Ends::kPublished, Holds::kResult, u"",
       Where::kBoth, /*coarse=*/true},
  };
  for (const CopyStep& s : steps) {
    for (const bool unnamed : Layouts(s.where)) {
      SCOPED_TRACE(std::string(s.step) + ", " + LayoutName(unnamed));
      Scratch dir;
      const fs::path input = dir / "A12.exe", output = dir / "A12_Fixed.exe";
      input_path = &input;
      WriteFile(input, Input());
      // Written a while ago, as a download is: a change now moves its time.
      const struct timespec long_ago[2] = {{1600000000, 0}, {1600000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), long_ago, 0), 0);
      WriteFile(output, kEarlierCopy);
      PosixPlatform platform;
      Ends ends;
      {
        Injection inject(s.fault, {.unnamed_files = unnamed, .coarse_times = s.coarse});
        std::u16string why;
        ends = CopySteps(platform, input, output, &why);
        if (ends == Ends::kNoCopy) {
          EXPECT_EQ(why, s.why);
        }
        EXPECT_TRUE(inject.fired() || s.fault.call.empty()) << "the step was never reached";
      }
      ExpectCopyEnd(dir, ends, s.ends, s.holds);
    }
  }
}

// --- The new version (kestrel-diff's --db) -----------------------------------

const std::string kEarlierDb = "; the fix database\n[A]\nCount=1\nAddr1=VA:00401000\n";
const std::string kAddedDb = "\n[B]\nCount=1\nAddr1=VA:00402000\nOld1=00\nNew1=01\n";
const std::string kNewDb = kEarlierDb + kAddedDb;
// An edit another program saves meanwhile: appended, or in place at the
// same size.
const std::string kAppended = kEarlierDb + "; edited\n";
std::string SameSizeEdit() {
  std::string edit = kEarlierDb;
  edit[2] = '#';
  return edit;
}

struct VersionStep {
  const char* step;
  Fault fault;
  Begun begun;
  NewVersion::Published published;  // when Publish was called
  Holds holds;
  std::u16string why = u"";  // LastError of the platform or the version; "" when none
  Where where = Where::kBoth;
  Layout layout = {};
  std::string edit = "";  // what the edit leaves at the name
  bool large = false;     // the database is a LargeDatabase()
};

// BeginNewVersion, a write and Publish on a database, each step failing in
// turn: the database keeps what it held unless the new version was given
// its name, and an edit saved meanwhile is never replaced where the system
// can swap names.
TEST(PosixPublication, EachStepOfTheNewVersionFailing) {
  const fs::path* db_path = nullptr;
  auto append = [&db_path] { std::ofstream(*db_path, std::ios::app) << "; edited\n"; };
  auto same_size = [&db_path] { ChangeInPlace(*db_path, 2); };
  auto cut_short = [&db_path] { fs::resize_file(*db_path, 10); };
  // The first read of each pass over the database, the one at its start;
  // and the second read of a pass over the large one.
  auto pass_start = [](const Call& c) { return testing::HoldsLock(c.fd) && c.at == 0; };
  auto second_piece = [](const Call& c) {
    return testing::HoldsLock(c.fd) && c.at == static_cast<off_t>(NewVersion::kEarlierPiece);
  };
  // Rewritten in place while the copy reads it, and back to its own bytes
  // before the copy ends: no time and no check of the name tells, only
  // what the copy read itself.
  int second_pieces = 0;
  char was = 0;
  auto rewritten_while_copied = [&](const Call& c) {
    if (second_piece(c) && ++second_pieces == 2)
      was = PutInPlace(*db_path, NewVersion::kEarlierPiece + 5, '#');
    return testing::HoldsLock(c.fd) && c.at == static_cast<off_t>(2 * NewVersion::kEarlierPiece) &&
           second_pieces == 2;
  };
  auto put_back = [&] { PutInPlace(*db_path, NewVersion::kEarlierPiece + 5, was); };
  const Layout no_swap = {.exchange = false};
  const Layout coarse = {.coarse_times = true};
  // FAT and exFAT: whole-second times, and no swap to check after.
  const Layout coarse_no_swap = {.exchange = false, .coarse_times = true};
  // What stands for the outcome of a Publish that is never called.
  const auto not_called = NewVersion::Published::kDone;
  const VersionStep steps[] = {
      {"the new version cannot be created", {"openat", EACCES, Creates}, Begun::kNotBegun,
       not_called, Holds::kEarlier, u"Permission denied"},
      {"reading the database fails", {"pread", EIO, pass_start}, Begun::kReadFails, not_called,
       Holds::kEarlier, u"Input/output error"},
      {"a read of the database fails part-way through the copy", {"pread", EIO, second_piece, 1},
       Begun::kCopyReadFails, not_called, Holds::kEarlier, u"Input/output error", Where::kBoth, {},
       "", /*large=*/true},
      {"writing it fails", {"pwrite", ENOSPC, [](const Call& c) { return c.size > 16; }},
       Begun::kWriteFails, not_called, Holds::kEarlier, u"No space left on device"},
      {"writing it fails part-way through the copy",
       {"pwrite", ENOSPC, [](const Call& c) { return c.at > 0; }}, Begun::kWriteFails, not_called,
       Holds::kEarlier, u"No space left on device", Where::kBoth, {}, "", /*large=*/true},
      {"flushing it fails", {"fsync", EIO, OnFile}, Begun::kPublishCalled,
       NewVersion::Published::kFailed, Holds::kEarlier, u"Input/output error"},
      {"linking the unnamed version to a name fails", {"linkat", EIO}, Begun::kPublishCalled,
       NewVersion::Published::kFailed, Holds::kEarlier, u"Input/output error",
       Where::kUnnamedOnly},
      {"the swap with the database fails", {"renameat2", EIO, Swaps}, Begun::kPublishCalled,
       NewVersion::Published::kFailed, Holds::kEarlier, u"Input/output error"},
      {"the rename fails where names cannot be swapped", {"renameat", EIO},
       Begun::kPublishCalled, NewVersion::Published::kFailed, Holds::kEarlier,
       u"Input/output error", Where::kBoth, no_swap},
      {"flushing the directory after the swap fails", {"fsync", EIO, OnDirectory},
       Begun::kPublishCalled, NewVersion::Published::kNotFlushed, Holds::kResult,
       u"Input/output error"},
      {"the database is edited before the check", {"fsync", 0, OnFile, 0, append, false},
       Begun::kPublishCalled, NewVersion::Published::kNameChanged, Holds::kEdit, u"",
       Where::kBoth, {}, kAppended},
      {"the database is edited in the same second before the check (whole-second times)",
       {"fsync", 0, OnFile, 0, same_size, false}, Begun::kPublishCalled,
       NewVersion::Published::kNameChanged, Holds::kEdit, u"", Where::kBoth, coarse,
       SameSizeEdit()},
      {"the database is edited in the same second before the check where names cannot be "
       "swapped (whole-second times)",
       {"fsync", 0, OnFile, 0, same_size, false}, Begun::kPublishCalled,
       NewVersion::Published::kNameChanged, Holds::kEdit, u"", Where::kBoth, coarse_no_swap,
       SameSizeEdit()},
      // What the copy took is checked to be what the scan read: no time
      // tells this edit.
      {"the database is edited in the same second between the scan and the copy (whole-second "
       "times)",
       {"pread", 0, pass_start, 1, same_size, false}, Begun::kPublishCalled,
       NewVersion::Published::kNameChanged, Holds::kEdit, u"", Where::kBoth, coarse,
       SameSizeEdit()},
      {"the database is edited in the same second between the scan and the copy where names "
       "cannot be swapped (whole-second times)",
       {"pread", 0, pass_start, 1, same_size, false}, Begun::kPublishCalled,
       NewVersion::Published::kNameChanged, Holds::kEdit, u"", Where::kBoth, coarse_no_swap,
       SameSizeEdit()},
      {"the database is edited in the same second between the pieces of the copy (whole-second "
       "times)",
       {"pread", 0, second_piece, 1, same_size, false}, Begun::kPublishCalled,
       NewVersion::Published::kNameChanged, Holds::kEdit, u"", Where::kBoth, coarse,
       "", /*large=*/true},
      {"the database is rewritten while it is copied, and its bytes put back (whole-second "
       "times)",
       {"pread", 0, rewritten_while_copied, 0, put_back, false}, Begun::kPublishCalled,
       NewVersion::Published::kNameChanged, Holds::kEarlier, u"", Where::kBoth, coarse, "",
       /*large=*/true},
      {"the database is cut short between the scan and the copy",
       {"pread", 0, pass_start, 1, cut_short, false}, Begun::kPublishCalled,
       NewVersion::Published::kNameChanged, Holds::kEdit, u"", Where::kBoth, coarse,
       kEarlierDb.substr(0, 10)},
      {"an edit is saved between the check and the swap", {"renameat2", 0, Swaps, 0, append, false},
       Begun::kPublishCalled, NewVersion::Published::kNameChanged, Holds::kEdit, u"",
       Where::kBoth, {}, kAppended},
      {"an edit of the same size is saved in the same second between the check and the swap "
       "(whole-second times)",
       {"renameat2", 0, Swaps, 0, same_size, false}, Begun::kPublishCalled,
       NewVersion::Published::kNameChanged, Holds::kEdit, u"", Where::kBoth, coarse,
       SameSizeEdit()},
      // What docs/reliability.md says remains where the file system cannot swap names.
      {"an edit saved between the check and the rename where names cannot be swapped is lost",
       {"renameat", 0, nullptr, 0, append, false}, Begun::kPublishCalled,
       NewVersion::Published::kDone, Holds::kResult, u"", Where::kBoth, no_swap},
      {"nothing fails", {}, Begun::kPublishCalled, NewVersion::Published::kDone, Holds::kResult},
      {"nothing fails where names cannot be swapped", {}, Begun::kPublishCalled,
       NewVersion::Published::kDone, Holds::kResult, u"", Where::kBoth, no_swap},
      {"nothing fails on a database read in pieces", {}, Begun::kPublishCalled,
       NewVersion::Published::kDone, Holds::kResult, u"", Where::kBoth, {}, "", /*large=*/true},
      {"nothing fails on a database read in pieces (whole-second times)", {},
       Begun::kPublishCalled, NewVersion::Published::kDone, Holds::kResult, u"", Where::kBoth,
       coarse, "", /*large=*/true},
  };
  for (const VersionStep& s : steps) {
    for (const bool unnamed : Layouts(s.where)) {
      SCOPED_TRACE(std::string(s.step) + ", " + LayoutName(unnamed));
      Scratch dir;
      const fs::path db = dir / "Kestrel.ini";
      db_path = &db;
      second_pieces = 0;
      const std::string earlier = s.large ? testing::LargeDatabase(kEarlierDb, "\n") : kEarlierDb;
      const std::string result = earlier + kAddedDb;
      // The large database's one edit changes the byte the small one's does.
      std::string edit = s.edit;
      if (s.large && s.holds == Holds::kEdit) {
        edit = earlier;
        edit[2] = '#';
      }
      WriteFile(db, earlier);
      PosixPlatform platform;
      Layout layout = s.layout;
      layout.unnamed_files = unnamed;
      {
        Injection inject(s.fault, layout);
        const VersionSteps run = NewVersionSteps(platform, db, result);
        if (run.begun == Begun::kNotBegun) {
          EXPECT_EQ(run.error, NewVersionError::kCannotCreate);
        } else if (run.begun != Begun::kReadFails) {
          EXPECT_TRUE(run.earlier == earlier) << "the first pass read the database";
        }
        EXPECT_EQ(run.begun, s.begun);
        if (run.published) {
          EXPECT_EQ(*run.published, s.published);
        }
        EXPECT_EQ(run.why, s.why);
        EXPECT_TRUE(inject.fired() || s.fault.call.empty()) << "the step was never reached";
      }
      EXPECT_EQ(WhatIsAt(db, earlier, result, edit), s.holds);
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"Kestrel.ini"}) << "no hidden file is left";
    }
  }
}

// A database that is read-only, that this user may not write, or that has
// a second name is refused before anything is written; told that the other
// names may be split, the name given gets the new version and the other
// keeps the old text.
TEST(PosixPublication, ReadOnlyAndHardLinkedDatabases) {
  struct Case {
    const char* name;
    std::function<void(const Scratch&)> setup;
    Fault fault;
    OtherNames other_names;
    NewVersionError error;
    std::u16string why;
  };
  const Case cases[] = {
      {"mode 0444", [](const Scratch& d) { fs::permissions(d / "Kestrel.ini", fs::perms(0444)); },
       {}, OtherNames::kRefuse, NewVersionError::kReadOnly,
       u"its mode 0444 lets no one write it"},
      {"this user may not write it", nullptr, {"faccessat", EACCES}, OtherNames::kRefuse,
       NewVersionError::kReadOnly, u"Permission denied"},
      {"a second name", [](const Scratch& d) { fs::create_hard_link(d / "Kestrel.ini", d / "other.ini"); },
       {}, OtherNames::kRefuse, NewVersionError::kHardLinked, u"the file has 2 names"},
      {"a second name, which may be split",
       [](const Scratch& d) { fs::create_hard_link(d / "Kestrel.ini", d / "other.ini"); }, {},
       OtherNames::kSplit, NewVersionError::kNone, u""},
  };
  for (const bool unnamed : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + LayoutName(unnamed));
      Scratch dir;
      WriteFile(dir / "Kestrel.ini", kEarlierDb);
      if (c.setup) c.setup(dir);
      const auto names = dir.Names();
      PosixPlatform platform;
      Injection inject(c.fault, {.unnamed_files = unnamed});
      NewVersionError error = NewVersionError::kNone;
      auto version = platform.BeginNewVersion(U(dir / "Kestrel.ini"), c.other_names, &error);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(version == nullptr, c.error != NewVersionError::kNone);
      if (!version) {
        EXPECT_EQ(platform.LastError(), c.why);
        EXPECT_EQ(dir.Names(), names) << "nothing is written";
        EXPECT_EQ(ReadFile(dir / "Kestrel.ini"), kEarlierDb);
        continue;
      }
      ASSERT_TRUE(Put(*version, 0, kNewDb));
      EXPECT_EQ(version->Publish(), NewVersion::Published::kDone);
      version.reset();
      EXPECT_EQ(ReadFile(dir / "Kestrel.ini"), kNewDb);
      EXPECT_EQ(ReadFile(dir / "other.ini"), kEarlierDb);
    }
  }
}

// The new version gets the earlier file's owner and group, or says what it
// could not get and why: only root may give a file away, and the group
// alone can still be given by one of its members.
TEST(PosixPublication, TheOwnerAndGroupKeptOrSaid) {
  static int refusals = 0;  // how many fchown calls fail, from the first
  static int calls = 0;
  const struct {
    const char* name;
    int refused;
    std::u16string not_kept;
  } cases[] = {
      {"both given", 0, u""},
      {"the owner refused, the group given alone", 1, u""},  // the owner is this user already
      {"neither given", 2, u"its group (Operation not permitted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    posix::SyscallOverride saved;
    refusals = c.refused;
    calls = 0;
    posix::Os().fchown = [](int fd, uid_t owner, gid_t group) {
      if (calls++ < refusals) {
        errno = EPERM;
        return -1;
      }
      return posix::KernelSyscalls().fchown(fd, owner, group);
    };
    Scratch dir;
    const fs::path db = dir / "Kestrel.ini";
    WriteFile(db, kEarlierDb);
    PosixPlatform platform;
    NewVersionError error = NewVersionError::kNone;
    auto version = platform.BeginNewVersion(U(db), OtherNames::kRefuse, &error);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->NotKept(), c.not_kept);
    EXPECT_EQ(calls, c.refused == 0 ? 1 : 2);
  }
}

// An edit saved between the check and the swap that can go back to the
// name neither by a second swap nor by a rename gets a name of its own,
// which no later run's sweep takes; where not even that can be given, the
// report says where it is and that the next run removes it.
TEST(PosixPublication, AnEditThatCannotGoBackIsKeptWhereNoSweepTakesIt) {
  static const fs::path* db_path = nullptr;
  static int exchanges = 0;
  static bool keep_fails = false;
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "no name can be given" : "kept");
    posix::SyscallOverride saved;
    exchanges = 0;
    keep_fails = fails;
    posix::Os().renameat2 = [](int fd, const char* from, int to_fd, const char* to,
                               unsigned flags) {
      if (flags == RENAME_EXCHANGE && exchanges++ == 0) {
        std::ofstream(*db_path, std::ios::app) << "; edited\n";
      } else if (flags == RENAME_EXCHANGE || (flags == RENAME_NOREPLACE && keep_fails)) {
        errno = EIO;
        return -1;
      }
      return posix::KernelSyscalls().renameat2(fd, from, to_fd, to, flags);
    };
    posix::Os().renameat = [](int, const char*, int, const char*) {
      errno = EIO;
      return -1;
    };
    Scratch dir;
    const fs::path db = dir / "Kestrel.ini";
    db_path = &db;
    WriteFile(db, kEarlierDb);
    PosixPlatform platform;
    NewVersionError error = NewVersionError::kNone;
    auto version = platform.BeginNewVersion(U(db), OtherNames::kRefuse, &error);
    ASSERT_NE(version, nullptr);
    ASSERT_TRUE(Put(*version, 0, kNewDb));
    EXPECT_EQ(version->Publish(), NewVersion::Published::kEditSetAside);
    const std::string why = EncodeUtf8(version->LastError());
    version.reset();
    EXPECT_EQ(ReadFile(db), kNewDb);
    std::vector<std::string> others;
    for (const std::string& name : dir.Names())
      if (name != "Kestrel.ini") others.push_back(name);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(ReadFile(dir / others[0]), kEarlierDb + "; edited\n");
    if (fails) {
      EXPECT_TRUE(IsTemporaryName(others[0])) << others[0];
      EXPECT_EQ(why, "Input/output error; it is under the hidden name " + others[0] +
                         ", which the next run in its folder removes: copy it elsewhere first");
      continue;
    }
    EXPECT_EQ(others[0].rfind("Kestrel.ini.kept-", 0), 0u) << others[0];
    EXPECT_EQ(why, "Input/output error; it is kept beside it as " + others[0]);
    // The next run's sweep leaves it.
    posix::Os() = posix::KernelSyscalls();
    auto next = platform.BeginNewVersion(U(db), OtherNames::kRefuse, &error);
    ASSERT_NE(next, nullptr);
    next.reset();
    EXPECT_EQ(ReadFile(dir / others[0]), kEarlierDb + "; edited\n");
  }
}

// Two runs editing one database take turns: the second waits for the
// first's lock and then reads what the first published, never the version
// the first replaced.
TEST(PosixPublication, RunsEditingADatabaseTakeTurns) {
  static std::atomic<int> waiting{0};
  posix::SyscallOverride saved;
  posix::Os().flock = [](int fd, int operation) {
    if (operation == LOCK_EX) ++waiting;
    return posix::KernelSyscalls().flock(fd, operation);
  };
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(LayoutName(unnamed));
    Scratch dir;
    const fs::path db = dir / "Kestrel.ini";
    WriteFile(db, kEarlierDb);
    PosixPlatform platform;
    if (!unnamed) {
      posix::Os().openat = [](int d, const char* p, int f, mode_t m) {
        if ((f & O_TMPFILE) == O_TMPFILE) {
          errno = EOPNOTSUPP;
          return -1;
        }
        return posix::KernelSyscalls().openat(d, p, f, m);
      };
    }
    NewVersionError error;
    waiting = 0;
    auto first = platform.BeginNewVersion(U(db), OtherNames::kRefuse, &error);
    ASSERT_NE(first, nullptr);
    const int first_locks = waiting.load();
    std::optional<std::string> second_read;
    std::atomic<bool> second_done{false};
    std::thread second([&] {
      NewVersionError e;
      auto version = platform.BeginNewVersion(U(db), OtherNames::kRefuse, &e);
      if (version) testing::ReadEarlier(*version, &second_read);
      second_done = true;
    });
    // Until the second has asked for the lock the first holds (or, without
    // a lock, has read the database already).
    while (waiting.load() == first_locks && !second_done) std::this_thread::yield();
    ASSERT_TRUE(Put(*first, 0, kNewDb));
    EXPECT_EQ(first->Publish(), NewVersion::Published::kDone);
    first.reset();
    second.join();
    EXPECT_EQ(second_read, kNewDb);
  }
}

// --- A run killed outright ------------------------------------------------------

// Every call the protocols make through the table that a fault can stop.
const char* const kCalls[] = {"open",      "openat", "pread",  "pwrite", "fsync",    "fstat",
                              "fstatat",   "faccessat", "linkat", "renameat", "renameat2",
                              "flock",     "copy_file_range", "sendfile"};

// A run of one protocol, start to finish: true when it published.
using ProtocolRun = std::function<bool(const Scratch&)>;

bool RunCopy(const Scratch& dir) {
  PosixPlatform platform;
  return CopySteps(platform, dir / "A12.exe", dir / "A12_Fixed.exe") == Ends::kPublished;
}

bool RunNewVersion(const Scratch& dir) {
  PosixPlatform platform;
  return NewVersionSteps(platform, dir / "Kestrel.ini", kNewDb).published ==
         NewVersion::Published::kDone;
}

// Runs `run` in a child that ends at once, as SIGKILL ends it (no handler,
// no destructor), just before the `skip`th call of `call`. False when the
// run never made that call.
bool KilledBefore(const Scratch& dir, const ProtocolRun& run, Layout layout, const char* call, int skip) {
  const pid_t child = ::fork();
  if (child == 0) {
    Injection inject({call, 0, nullptr, skip, [] { ::_exit(0); }, false}, layout);
    run(dir);
    ::_exit(3);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A run killed before any one of its calls leaves at most one hidden file,
// and the name holds what it held or the whole result; the next run in that
// directory removes what was left and publishes. Both protocols, both
// layouts, and names that can or cannot be swapped.
TEST(PosixPublication, ARunKilledBeforeEachCallLeavesNothingTheNextRunKeeps) {
  struct Protocol {
    const char* name;
    ProtocolRun run;
    std::string file, earlier, result;
    std::vector<std::string> names;  // what the directory holds after the next run
  };
  const Protocol protocols[] = {
      {"the copy", RunCopy, "A12_Fixed.exe", kEarlierCopy, Result(), {"A12.exe", "A12_Fixed.exe"}},
      {"the new version", RunNewVersion, "Kestrel.ini", kEarlierDb, kNewDb, {"A12.exe", "Kestrel.ini"}},
  };
  const Layout layouts[] = {{.unnamed_files = true},
                            {.unnamed_files = false},
                            {.unnamed_files = true, .exchange = false}};
  for (const Protocol& p : protocols) {
    for (const Layout& layout : layouts) {
      int points = 0, leftovers = 0, cleared = 0;
      for (const char* call : kCalls) {
        for (int skip = 0;; ++skip) {
          SCOPED_TRACE(std::string(p.name) + ", " + LayoutName(layout.unnamed_files) +
                       (layout.exchange ? "" : ", no swap") + ", killed before " + call + " #" +
                       std::to_string(skip));
          Scratch dir;
          WriteFile(dir / "A12.exe", Input());
          WriteFile(dir / p.file, p.earlier);
          if (!KilledBefore(dir, p.run, layout, call, skip)) break;
          ++points;
          const auto left = Hidden(dir);
          EXPECT_LE(left.size(), 1u);
          leftovers += static_cast<int>(left.size());
          const Holds holds = WhatIsAt(dir / p.file, p.earlier, p.result);
          EXPECT_TRUE(holds == Holds::kEarlier || holds == Holds::kResult) << holds;
          {
            Injection next({}, layout);
            EXPECT_TRUE(p.run(dir)) << "the next run publishes";
          }
          EXPECT_EQ(dir.Names(), p.names) << "the next run removes what was left";
          if (!left.empty() && Hidden(dir).empty()) ++cleared;
        }
      }
      // The kill points, and the leftovers the next run removed.
      std::printf("%s, %s%s: %d kill points, %d left a hidden file, %d removed by the next run\n",
                  p.name, LayoutName(layout.unnamed_files), layout.exchange ? "" : ", no swap",
                  points, leftovers, cleared);
      EXPECT_GT(points, 10);
      EXPECT_GT(leftovers, 0) << "no kill point left a hidden file to remove";
    }
  }
}

// A bus error of the program itself (no lost page of a mapped database)
// ends the run as it would have, and takes the copy's hidden name with it:
// the mapping's handler says so to the cleanup before it passes the fault on.
TEST(PosixPublication, ABusErrorOfTheProgramRemovesTheHiddenName) {
  Scratch dir;
  WriteFile(dir / "A12.exe", Input());
  WriteFile(dir / "Kestrel.ini", kEarlierDb);
  // By the signal, or by the exit a sanitizer's own handler, called in
  // turn, makes after its report.
  auto ended_by_bus_error = [](int status) {
    return WIFSIGNALED(status) ? WTERMSIG(status) == SIGBUS : WEXITSTATUS(status) != 0;
  };
  EXPECT_EXIT(
      {
        PosixPlatform platform;
        Injection inject({}, {.unnamed_files = false});
        auto copy = platform.CopyToNew(U(dir / "A12.exe"), U(dir / "A12_Fixed.exe"));
        const auto mapped = posix::MappedFile::Map((dir / "Kestrel.ini").string());
        if (copy && mapped && Hidden(dir).size() == 1) ::raise(SIGBUS);
        std::exit(0);
      },
      ended_by_bus_error, "");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"A12.exe", "Kestrel.ini"}));
}

// --- The sweep -----------------------------------------------------------------

// A name of the right shape whose proof is wrong, as a person could type.
std::string UnprovedName() {
  std::string name = posix::TemporaryName();
  const size_t proof = kTempPrefixLength + kTempRandomLength;
  name[proof] = name[proof] == 'a' ? 'b' : 'a';
  return name;
}

// Beside an input or a database, a run removes the hidden file a killed
// run left, and nothing else: not a person's file named like one, not one
// of Kestrel's shape without its proof, and not one a live run holds.
TEST(PosixSweep, RemovesOnlyWhatKestrelMadeAndNoRunHolds) {
  const std::string unproved = UnprovedName();
  const std::string held = posix::TemporaryName();
  const std::vector<std::pair<std::string, std::string>> persons = {
      {".kestrel-backup", "my backup"},
      {".kestrel-2024v1", "the 2024 version"},
      {unproved, "a file named in Kestrel's shape without its proof"},
  };
  for (const bool database : {false, true}) {
    SCOPED_TRACE(database ? "beside a database" : "beside a BIOS file");
    Scratch dir;
    WriteFile(dir / "A12.exe", Input());
    WriteFile(dir / "Kestrel.ini", kEarlierDb);
    for (const auto& [name, text] : persons) WriteFile(dir / name, text);
    // A run killed outright while its hidden copy was made.
    const pid_t child = ::fork();
    if (child == 0) {
      PosixPlatform platform;
      Injection inject({}, {.unnamed_files = false});
      NewCopy* left = platform.CopyToNew(U(dir / "A12.exe"), U(dir / "A12_Fixed.exe")).release();
      ::_exit(left ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> abandoned;
    for (const std::string& name : dir.Names())
      if (IsTemporaryName(name)) abandoned.push_back(name);
    ASSERT_EQ(abandoned.size(), 1u) << "the killed run left its hidden copy";
    // A live run's hidden file, locked.
    WriteFile(dir / held, "being made");
    const int held_fd = ::open((dir / held).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held_fd, LOCK_EX), 0);

    PosixPlatform platform;
    if (database) {
      NewVersionError error;
      EXPECT_NE(platform.BeginNewVersion(U(dir / "Kestrel.ini"), OtherNames::kRefuse, &error),
                nullptr);
    } else {
      auto copy = platform.CopyToNew(U(dir / "A12.exe"), U(dir / "A12_Fixed.exe"));
      ASSERT_NE(copy, nullptr);
      EXPECT_TRUE(copy->Publish());
    }
    ::close(held_fd);
    EXPECT_FALSE(fs::exists(dir / abandoned[0])) << "the abandoned hidden copy stays";
    for (const auto& [name, text] : persons) EXPECT_EQ(ReadFile(dir / name), text) << name;
    EXPECT_TRUE(fs::exists(dir / held)) << "a live run's file was removed";
  }
}

// A sweep that finds a run's new hidden file before the run has locked it
// removes it; the run sees its name gone once it holds the lock and makes
// its file under another name, and no hidden file is left.
TEST(PosixSweep, AFileSweptBeforeItIsLockedIsMadeAgain) {
  for (const bool database : {false, true}) {
    SCOPED_TRACE(database ? "a new version" : "a copy");
    Scratch dir;
    WriteFile(dir / "A12.exe", Input());
    WriteFile(dir / "Kestrel.ini", kEarlierDb);
    std::string swept;
    // Another run's sweep, just before this run locks its hidden file.
    auto sweep = [&dir, &swept] {
      for (const std::string& name : dir.Names()) {
        if (!IsTemporaryName(name)) continue;
        swept = name;
        fs::remove(dir / name);
      }
    };
    const Layout hidden = {.unnamed_files = false};
    // A new version locks the database first.
    Injection inject({"flock", 0, [](const Call& c) { return c.flags == LOCK_EX; },
                      database ? 1 : 0, sweep, false},
                     hidden);
    EXPECT_TRUE(database ? RunNewVersion(dir) : RunCopy(dir));
    EXPECT_TRUE(inject.fired());
    EXPECT_TRUE(IsTemporaryName(swept)) << "the sweep found the new file";
    EXPECT_EQ(ReadFile(dir / (database ? "Kestrel.ini" : "A12_Fixed.exe")),
              database ? kNewDb : Result());
    EXPECT_EQ(Hidden(dir), std::vector<std::string>{});
  }
}

// Only the names Kestrel makes fit: each one carries the proof of its
// random letters, which a person's name, a name cut or grown by one
// letter, or one with a letter changed, does not.
TEST(TempNames, OnlyTheNamesKestrelMakesFit) {
  const std::string made = posix::TemporaryName();
  EXPECT_TRUE(IsTemporaryName(made)) << made;
  EXPECT_EQ(made.size(), kTempNameLength);
  EXPECT_NE(made, posix::TemporaryName());
  TempRandom random{};
  EXPECT_EQ(TemporaryNameFrom(random), TemporaryNameFrom(random)) << "the proof is the letters'";
  std::string upper = made, changed = made;
  upper[kTempPrefixLength] = 'A';
  changed[kTempPrefixLength] = made[kTempPrefixLength] == 'a' ? 'b' : 'a';
  for (const std::string& name : std::vector<std::string>{
           ".kestrel-backup", ".kestrel-2024v1", ".kestrel-", ".kestrel-.tmp", upper, changed,
           UnprovedName(), made.substr(0, made.size() - 1), made + "x", made.substr(1),
           ".kestrel-abcdefghijklmnopqrstuvwx.tmp", ".kestrel-0123456789abcdef01234567.tmp"}) {
    EXPECT_FALSE(IsTemporaryName(name)) << name;
  }
}

// --- Reasons for messages ------------------------------------

TEST(PosixPlatform, SaysWhyAFileCouldNotBeHad) {
  Scratch dir;
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  PosixPlatform platform;
  struct Case {
    fs::path path;
    std::u16string why;
  };
  for (const Case& c : {Case{dir / "none", u"No such file or directory"},
                        Case{dir / "folder", u"Is a directory"},
                        Case{dir / "fifo", u"not a regular file"}}) {
    SCOPED_TRACE(c.path);
    // Each call keeps its own reason: a failure of another kind comes
    // before each.
    const fs::path other = c.path == dir / "none" ? dir / "folder" : dir / "none";
    EXPECT_EQ(platform.OpenForReading(U(other)), nullptr);
    EXPECT_EQ(platform.OpenForReading(U(c.path)), nullptr);
    EXPECT_EQ(platform.LastError(), c.why);
    EXPECT_EQ(platform.OpenForReading(U(other)), nullptr);
    EXPECT_EQ(platform.ViewFile(U(c.path)), nullptr);
    EXPECT_EQ(platform.LastError(), c.why);
    EXPECT_EQ(platform.OpenForReading(U(other)), nullptr);
    EXPECT_EQ(platform.CopyToNew(U(c.path), U(dir / "out")), nullptr);
    EXPECT_EQ(platform.LastError(), c.why);
  }
  NewVersionError error;
  EXPECT_EQ(platform.BeginNewVersion(U(dir / "folder"), OtherNames::kRefuse, &error), nullptr);
  EXPECT_EQ(error, NewVersionError::kUnreadable);
  EXPECT_EQ(platform.LastError(), u"Is a directory");
  EXPECT_EQ(platform.BeginNewVersion(U(dir / "none" / "Kestrel.ini"), OtherNames::kRefuse, &error),
            nullptr);
  EXPECT_EQ(error, NewVersionError::kCannotCreate);
  EXPECT_EQ(platform.LastError(), u"No such file or directory");
}

}  // namespace
}  // namespace kestrel
