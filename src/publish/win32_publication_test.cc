// The Win32 publication protocols on the real API (under Wine in the
// tests), with each step failing in turn, injected in-process through the
// table of API calls: what Publish returns, what the name holds afterwards
// and which files are left in the folder. Then another program holding the
// name at the rename; read-only and hard-linked databases; a database that
// no one else may write while a version is made, and that is refused as in
// use while another program writes it; the sweep, which removes only the
// hidden files Kestrel made; and the reasons kept for messages. Where Wine
// does not do what Windows does, the row says so and expects each its own.
#include "publish/platform_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../tests/publication_steps.h"
#include "../../tests/scratch.h"
#include "../../tests/win32_call_faults.h"
#include "platform/win32_file.h"
#include "publish/temp_name.h"
#include "publish/win32_naming.h"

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
using testing::InfoClass;
using testing::Injection;
using testing::Input;
using testing::kEarlierCopy;
using testing::NamesLeft;
using testing::NewVersionSteps;
using testing::OnHandleOf;
using testing::OpeningFor;
using testing::Put;
using testing::Result;
using testing::U;
using testing::VersionSteps;
using testing::WhatIsAt;

using Scratch = testing::ScratchDir;
using testing::ReadFile;
using testing::WriteFile;
using win32::ErrorText;

// Whether these tests run under Wine, whose answers differ from Windows' in
// a few rows.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Moves the last write of `path` to 2020 through a handle that asks only to
// write attributes, which no share mode keeps out: a touch, not an edit.
// The error, or ERROR_SUCCESS.
DWORD Touch(const fs::path& path) {
  const HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  FILETIME then;
  then.dwHighDateTime = 0x01D5C03E;  // 2020-01-01
  then.dwLowDateTime = 0x669B4000;
  const DWORD error = SetFileTime(h, nullptr, nullptr, &then) ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  return error;
}

// How another program's open of `path` for writing ends: ERROR_SUCCESS,
// or why it was refused.
DWORD OpenForWriting(const fs::path& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return ERROR_SUCCESS;
}

// The last Kestrel made with CREATE_NEW: the run's own hidden file.
bool OnTheRunsFile(const Call& c) { return c.handle == Injection::Created(); }

// --- The copy (kestrel's _Fixed) -------------------------------------------

struct CopyStep {
  const char* step;
  Fault fault;
  Ends ends;
  Holds holds;
  std::u16string why = u"";  // LastError when there is no copy
};

// CopyToNew, two writes and Publish, with an earlier copy at the name, each
// step failing in turn: the name holds the earlier copy while nothing was
// made, nothing once a made copy could not be published, and the result
// only when everything succeeded; no hidden file is ever left.
TEST(Win32Publication, EachStepOfTheCopyFailing) {
  const fs::path* input_path = nullptr;
  auto touch_input = [&input_path] { EXPECT_EQ(Touch(*input_path), ERROR_SUCCESS); };
  auto try_to_write_input = [&input_path] {
    EXPECT_EQ(OpenForWriting(*input_path), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  };
  const auto input = OnHandleOf(L"A12.exe");
  const auto reading_input = OpeningFor(L"A12.exe", GENERIC_READ);
  const CopyStep steps[] = {
      {"the input cannot be opened", {"CreateFileW", ERROR_SHARING_VIOLATION, reading_input},
       Ends::kNoCopy, Holds::kEarlier, ErrorText(ERROR_SHARING_VIOLATION)},
      {"the copy cannot be created", {"CreateFileW", ERROR_ACCESS_DENIED, testing::CreatesNew},
       Ends::kNoCopy, Holds::kEarlier, ErrorText(ERROR_ACCESS_DENIED)},
      {"the first hidden name is taken: another is made",
       {"CreateFileW", ERROR_FILE_EXISTS, testing::CreatesNew}, Ends::kPublished, Holds::kResult},
      {"no random bytes: the process and the clock make the name", {"BCryptGenRandom"},
       Ends::kPublished, Holds::kResult},
      {"the copy cannot be marked for deletion: it is removed by name when it fails",
       {"SetFileInformationByHandle", ERROR_IO_DEVICE, InfoClass(FileDispositionInfo)},
       Ends::kPublished, Holds::kResult},
      {"reading the input fails", {"ReadFile", ERROR_IO_DEVICE, input}, Ends::kNoCopy,
       Holds::kEarlier, ErrorText(ERROR_IO_DEVICE)},
      // Its bytes cannot change: nobody may write it (the next row).
      {"the input's last write moves while it is copied",
       {"GetFileInformationByHandle", 0, input, 1, touch_input, false}, Ends::kNoCopy,
       Holds::kEarlier, u"the input changed while it was copied"},
      {"another program cannot write the input while it is copied",
       {"ReadFile", 0, input, 0, try_to_write_input, false}, Ends::kPublished, Holds::kResult},
      {"writing an entry fails",
       {"WriteFile", ERROR_DISK_FULL, [](const Call& c) { return c.at == 0x20; }},
       Ends::kWriteFails, Holds::kNothing},
      {"flushing the copy fails", {"FlushFileBuffers"}, Ends::kPublishFails, Holds::kNothing},
      {"the mark for deletion cannot be taken off",
       {"SetFileInformationByHandle", ERROR_IO_DEVICE, InfoClass(FileDispositionInfo), 1},
       Ends::kPublishFails, Holds::kNothing},
      {"the input's attributes cannot be given",
       {"SetFileInformationByHandle", ERROR_IO_DEVICE, InfoClass(FileBasicInfo)},
       Ends::kPublishFails, Holds::kNothing},
      {"the rename over the name fails",
       {"SetFileInformationByHandle", ERROR_IO_DEVICE, InfoClass(FileRenameInfo)},
       Ends::kPublishFails, Holds::kNothing},
      // The second flush is what makes the new name durable, as the
      // directory's flush does on POSIX.
      {"flushing the copy at its name fails", {"FlushFileBuffers", ERROR_IO_DEVICE, nullptr, 1},
       Ends::kPublishFails, Holds::kNothing},
      {"closing the copy at its name fails", {"CloseHandle", ERROR_IO_DEVICE, OnTheRunsFile},
       Ends::kPublished, Holds::kResult},
      {"nothing fails", {}, Ends::kPublished, Holds::kResult},
  };
  for (const CopyStep& s : steps) {
    SCOPED_TRACE(s.step);
    Scratch dir;
    const fs::path input_file = dir / "A12.exe", output = dir / "A12_Fixed.exe";
    input_path = &input_file;
    WriteFile(input_file, Input());
    WriteFile(output, kEarlierCopy);
    Win32Platform platform;
    Ends ends;
    {
      Injection inject(s.fault);
      std::u16string why;
      ends = CopySteps(platform, input_file, output, &why);
      if (ends == Ends::kNoCopy) {
        EXPECT_EQ(why, s.why);
      }
      EXPECT_TRUE(inject.fired() || s.fault.call.empty()) << "the step was never reached";
    }
    ExpectCopyEnd(dir, ends, s.ends, s.holds);
  }
}

// --- The new version (kestrel-diff's --db) -----------------------------------

const std::string kEarlierDb = "[A]\r\nCount=1\r\n";
const std::string kAddedDb = "\r\n[B]\r\nCount=1\r\n";
const std::string kNewDb = kEarlierDb + kAddedDb;
// What another program saves at the name meanwhile.
const std::string kEdit = kEarlierDb + "; edited\r\n";

struct VersionStep {
  const char* step;
  Fault fault;
  Begun begun;
  NewVersion::Published published;  // when Publish was called
  Holds holds;
  std::u16string why = u"";  // LastError of the platform or the version; "" when none
  NewVersionError error = NewVersionError::kNone;  // when it was not begun
  bool earlier = true;  // whether the database is there when the run begins
  bool large = false;   // the database is a LargeDatabase()
};

// BeginNewVersion, a write and Publish on a database, each step failing in
// turn: the database keeps what it held unless the new version was given
// its name, and what another program saved there before the check stays.
TEST(Win32Publication, EachStepOfTheNewVersionFailing) {
  const fs::path* db_path = nullptr;
  auto touch = [&db_path] { EXPECT_EQ(Touch(*db_path), ERROR_SUCCESS); };
  // Writing, renaming over and removing it: each refused while it is held.
  auto try_to_edit = [&db_path] {
    EXPECT_EQ(OpenForWriting(*db_path), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    const fs::path other = db_path->parent_path() / "other.ini";
    WriteFile(other, kEdit);
    EXPECT_FALSE(MoveFileExW(other.c_str(), db_path->c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileW(db_path->c_str()));
    fs::remove(other);
  };
  auto make_read_only = [&db_path] {
    EXPECT_TRUE(SetFileAttributesW(db_path->c_str(), FILE_ATTRIBUTE_READONLY));
  };
  auto save_edit = [&db_path] { WriteFile(*db_path, kEdit); };
  const auto reading_db = OpeningFor(L"Kestrel.ini", GENERIC_READ);
  const auto db_handle = OnHandleOf(L"Kestrel.ini");
  auto second_piece = [db_handle](const Call& c) {
    return c.at == NewVersion::kEarlierPiece && db_handle(c);
  };
  const auto renaming = InfoClass(FileRenameInfo);
  // What stands for the outcome of a Publish that is never called.
  const auto not_called = NewVersion::Published::kDone;
  using P = NewVersion::Published;
  const VersionStep steps[] = {
      {"the database cannot be opened", {"CreateFileW", ERROR_ACCESS_DENIED, reading_db},
       Begun::kNotBegun, not_called, Holds::kEarlier, ErrorText(ERROR_ACCESS_DENIED),
       NewVersionError::kUnreadable},
      {"reading the database fails", {"ReadFile", ERROR_IO_DEVICE, db_handle}, Begun::kReadFails,
       not_called, Holds::kEarlier, ErrorText(ERROR_IO_DEVICE)},
      {"a read of the database fails part-way through the copy",
       {"ReadFile", ERROR_IO_DEVICE, second_piece, 1}, Begun::kCopyReadFails, not_called,
       Holds::kEarlier, ErrorText(ERROR_IO_DEVICE), NewVersionError::kNone, true, /*large=*/true},
      {"no turn can be had: the hold and the check alone guard it", {"CreateMutexW"},
       Begun::kPublishCalled, P::kDone, Holds::kResult},
      {"waiting for the turn fails: the hold and the check alone guard it",
       {"WaitForSingleObject"}, Begun::kPublishCalled, P::kDone, Holds::kResult},
      {"the new version cannot be created",
       {"CreateFileW", ERROR_ACCESS_DENIED, testing::CreatesNew}, Begun::kNotBegun, not_called,
       Holds::kEarlier, ErrorText(ERROR_ACCESS_DENIED), NewVersionError::kCannotCreate},
      {"writing it fails", {"WriteFile", ERROR_DISK_FULL}, Begun::kWriteFails, not_called,
       Holds::kEarlier, ErrorText(ERROR_DISK_FULL)},
      {"writing it fails part-way through the copy",
       {"WriteFile", ERROR_DISK_FULL, [](const Call& c) { return c.at > 0; }}, Begun::kWriteFails,
       not_called, Holds::kEarlier, ErrorText(ERROR_DISK_FULL), NewVersionError::kNone, true,
       /*large=*/true},
      {"flushing it fails", {"FlushFileBuffers"}, Begun::kPublishCalled, P::kFailed,
       Holds::kEarlier, ErrorText(ERROR_IO_DEVICE)},
      {"its mark for deletion cannot be taken off",
       {"SetFileInformationByHandle", ERROR_IO_DEVICE, InfoClass(FileDispositionInfo), 1},
       Begun::kPublishCalled, P::kFailed, Holds::kEarlier, ErrorText(ERROR_IO_DEVICE)},
      {"the earlier file's attributes cannot be given",
       {"SetFileInformationByHandle", ERROR_IO_DEVICE, InfoClass(FileBasicInfo)},
       Begun::kPublishCalled, P::kFailed, Holds::kEarlier, ErrorText(ERROR_IO_DEVICE)},
      {"the rename fails", {"SetFileInformationByHandle", ERROR_IO_DEVICE, renaming},
       Begun::kPublishCalled, P::kFailed, Holds::kEarlier, ErrorText(ERROR_IO_DEVICE)},
      {"flushing it at its name fails", {"FlushFileBuffers", ERROR_IO_DEVICE, nullptr, 1},
       Begun::kPublishCalled, P::kNotFlushed, Holds::kResult, ErrorText(ERROR_IO_DEVICE)},
      {"closing it at its name fails", {"CloseHandle", ERROR_IO_DEVICE, OnTheRunsFile},
       Begun::kPublishCalled, P::kNotFlushed, Holds::kResult, ErrorText(ERROR_IO_DEVICE)},
      // The hold keeps out writers, not a change of times alone.
      {"the database's last write moves before the check",
       {"FlushFileBuffers", 0, nullptr, 0, touch, false}, Begun::kPublishCalled,
       P::kNameChanged, Holds::kEarlier},
      {"another program's edit before the check is refused",
       {"FlushFileBuffers", 0, nullptr, 0, try_to_edit, false}, Begun::kPublishCalled, P::kDone,
       Holds::kResult},
      // Windows would refuse the rename over it, which Wine lets through:
      // the check refuses first on both.
      {"the database is made read-only before the check",
       {"FlushFileBuffers", 0, nullptr, 0, make_read_only, false}, Begun::kPublishCalled,
       P::kFailed, Holds::kEarlier, ErrorText(ERROR_ACCESS_DENIED)},
      // What docs/reliability.md says remains: the one step the database is
      // let go before the rename.
      {"an edit saved between the let-go and the rename is lost",
       {"SetFileInformationByHandle", 0, renaming, 0, save_edit, false}, Begun::kPublishCalled,
       P::kDone, Holds::kResult},
      {"another program makes the database before the check",
       {"FlushFileBuffers", 0, nullptr, 0, save_edit, false}, Begun::kPublishCalled,
       P::kNameChanged, Holds::kEdit, u"", NewVersionError::kNone, /*earlier=*/false},
      {"another program makes the database between the check and the rename",
       {"SetFileInformationByHandle", 0, renaming, 0, save_edit, false}, Begun::kPublishCalled,
       P::kNameChanged, Holds::kEdit, u"", NewVersionError::kNone, /*earlier=*/false},
      {"nothing fails", {}, Begun::kPublishCalled, P::kDone, Holds::kResult},
      {"nothing fails on a database read in pieces", {}, Begun::kPublishCalled, P::kDone,
       Holds::kResult, u"", NewVersionError::kNone, true, /*large=*/true},
      {"nothing fails where there was no database", {}, Begun::kPublishCalled, P::kDone,
       Holds::kResult, u"", NewVersionError::kNone, /*earlier=*/false},
  };
  for (const VersionStep& s : steps) {
    SCOPED_TRACE(s.step);
    Scratch dir;
    const fs::path db = dir / "Kestrel.ini";
    db_path = &db;
    const std::string earlier = s.large ? testing::LargeDatabase(kEarlierDb, "\r\n") : kEarlierDb;
    const std::string result = earlier + kAddedDb;
    if (s.earlier) WriteFile(db, earlier);
    Win32Platform platform;
    {
      Injection inject(s.fault);
      const VersionSteps run = NewVersionSteps(platform, db, result);
      if (run.begun != Begun::kNotBegun && run.begun != Begun::kReadFails) {
        EXPECT_TRUE(run.earlier == (s.earlier ? std::optional(earlier) : std::nullopt))
            << "the first pass read the database";
      }
      EXPECT_EQ(run.error, s.error);
      EXPECT_EQ(run.begun, s.begun);
      if (run.published) {
        EXPECT_EQ(*run.published, s.published);
      }
      EXPECT_EQ(run.why, s.why);
      EXPECT_TRUE(inject.fired() || s.fault.call.empty()) << "the step was never reached";
    }
    const Holds holds = WhatIsAt(db, earlier, result, kEdit);
    EXPECT_EQ(holds, s.holds);
    EXPECT_EQ(dir.Names(), NamesLeft({}, "Kestrel.ini", holds)) << "no hidden file is left";
  }
}

// Another program at the name just before the run renames over it: it holds
// the name open, sharing it for everything (an indexer, a virus scanner),
// or makes it read-only. Windows refuses a rename over either: over an open
// name after five seconds of waiting for it, over a read-only one at once;
// the run then fails as when the rename fails, and a failed copy takes the
// earlier one with it while a failed version leaves it. Wine refuses the
// open name as Windows does, but lets a rename over a read-only one
// through: the result is published there, with the attributes the
// protocol gives.
TEST(Win32Publication, AnotherProgramAtTheNameBeforeTheRename) {
  const bool wine = UnderWine();
  struct Case {
    const char* name;
    bool hold;  // holds it open, else makes it read-only
    int waits;  // how often the run waits for it
    bool refused_under_wine;
  };
  const Case cases[] = {
      {"another program holds the name open", true, win32::kBusyRetries, true},
      {"another program makes the name read-only", false, 0, false},
  };
  for (const Case& c : cases) {
    for (const bool database : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (database ? ", a new version" : ", a copy"));
      Scratch dir;
      const fs::path name = dir / (database ? "Kestrel.ini" : "A12_Fixed.exe");
      const std::string earlier = database ? kEarlierDb : kEarlierCopy;
      const std::string result = database ? kNewDb : Result();
      WriteFile(dir / "A12.exe", Input());
      WriteFile(name, earlier);
      HANDLE holder = INVALID_HANDLE_VALUE;
      auto act = [&c, &holder, &name] {
        if (!c.hold) {
          EXPECT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
          return;
        }
        holder = CreateFileW(name.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(holder, INVALID_HANDLE_VALUE);
      };
      Win32Platform platform;
      bool published;
      std::u16string why;
      {
        // Just before the rename: a new version holds the database itself
        // until then.
        Injection inject({"SetFileInformationByHandle", 0, InfoClass(FileRenameInfo), 0, act,
                          false});
        if (database) {
          const VersionSteps run = NewVersionSteps(platform, name, kNewDb);
          published = run.published == NewVersion::Published::kDone;
          why = run.why;
        } else {
          published = CopySteps(platform, dir / "A12.exe", name) == Ends::kPublished;
        }
        EXPECT_TRUE(inject.fired());
        EXPECT_EQ(inject.waits(), c.waits);
      }
      if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
      const bool refused = !wine || c.refused_under_wine;
      EXPECT_EQ(published, !refused);
      if (database && refused) {
        EXPECT_EQ(why, ErrorText(ERROR_ACCESS_DENIED));
      }
      const Holds holds = WhatIsAt(name, earlier, result);
      EXPECT_EQ(holds, !refused ? Holds::kResult : database ? Holds::kEarlier : Holds::kNothing);
      if (holds == Holds::kResult) {
        EXPECT_EQ(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_READONLY, 0u)
            << "the result is not read-only";
      }
      EXPECT_EQ(dir.Names(), NamesLeft({"A12.exe"}, name.filename().string(), holds))
          << "no hidden file is left";
    }
  }
}

// --- A run killed outright ------------------------------------------------------

// Every call of the protocols that a kill can come before.
const char* const kCalls[] = {"CreateFileW",      "ReadFile",
                              "WriteFile",        "FlushFileBuffers",
                              "CloseHandle",      "GetFileInformationByHandle",
                              "SetFileInformationByHandle", "GetFileAttributesW",
                              "DeleteFileW",      "FindFirstFileExW",
                              "CreateMutexW",     "WaitForSingleObject",
                              "BCryptGenRandom"};

// A run of one protocol in `dir`, start to finish: true when it published.
bool RunCopy(const fs::path& dir) {
  Win32Platform platform;
  return CopySteps(platform, dir / "A12.exe", dir / "A12_Fixed.exe") == Ends::kPublished;
}

bool RunNewVersion(const fs::path& dir) {
  Win32Platform platform;
  return NewVersionSteps(platform, dir / "Kestrel.ini", kNewDb).published ==
         NewVersion::Published::kDone;
}

// What the killed run is told: "PROTOCOL CALL SKIP DIRECTORY".
constexpr wchar_t kKillVariable[] = L"KESTREL_KILLED_RUN";
// How the child ends: killed at the call, or never come to it.
constexpr UINT kKilled = 9;
constexpr UINT kNeverReached = 3;

// The killed run, in a process of its own that the test below starts: it
// ends at once, as TerminateProcess ends it (no destructor runs, and the
// system closes its handles), just before the SKIPth call of CALL.
TEST(Win32Killed, DISABLED_Run) {
  std::vector<wchar_t> text(32768);
  ASSERT_GT(GetEnvironmentVariableW(kKillVariable, text.data(), static_cast<DWORD>(text.size())),
            0u);
  std::wistringstream words(text.data());
  std::wstring protocol, call, directory;
  int skip = 0;
  words >> protocol >> call >> skip >> std::ws;
  std::getline(words, directory);
  Injection inject({std::string(call.begin(), call.end()), 0, nullptr, skip,
                    [] { TerminateProcess(GetCurrentProcess(), kKilled); }, false});
  if (protocol == L"copy") {
    RunCopy(directory);
  } else {
    RunNewVersion(directory);
  }
  TerminateProcess(GetCurrentProcess(), kNeverReached);
}

// Runs the protocol in a child killed just before the `skip`th call of
// `call`; false when the run never made that call.
bool KilledBefore(const fs::path& dir, const std::wstring& protocol, const char* call, int skip) {
  const std::wstring told = protocol + L" " + std::wstring(call, call + std::strlen(call)) + L" " +
                            std::to_wstring(skip) + L" " + dir.wstring();
  EXPECT_TRUE(SetEnvironmentVariableW(kKillVariable, told.c_str()));
  std::vector<wchar_t> self(32768);
  GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  std::wstring command = L"\"" + std::wstring(self.data()) +
                         L"\" --gtest_filter=Win32Killed.DISABLED_Run "
                         L"--gtest_also_run_disabled_tests";
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  const HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                  0, nullptr);
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = start.hStdOutput = start.hStdError = null;
  PROCESS_INFORMATION child = {};
  const bool started = CreateProcessW(self.data(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &start, &child);
  CloseHandle(null);
  SetEnvironmentVariableW(kKillVariable, nullptr);
  EXPECT_TRUE(started);
  if (!started) return false;
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = kNeverReached;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  EXPECT_TRUE(status == kKilled || status == kNeverReached) << status;
  return status == kKilled;
}

// A run killed before any one of its calls leaves at most one hidden file,
// and the name holds what it held or the whole result; the next run in that
// directory removes what was left and publishes. While the hidden file is
// marked for deletion the system removes it with the killed run; between
// the mark taken off and the rename it stays for the next run's sweep. A
// version killed holding its turn leaves the mutex abandoned, which the
// next run takes all the same.
TEST(Win32Publication, ARunKilledBeforeEachCallLeavesNothingTheNextRunKeeps) {
  struct Protocol {
    const wchar_t* name;
    std::function<bool(const fs::path&)> run;
    std::string file, earlier, result;
  };
  const Protocol protocols[] = {
      {L"copy", RunCopy, "A12_Fixed.exe", kEarlierCopy, Result()},
      {L"version", RunNewVersion, "Kestrel.ini", kEarlierDb, kNewDb},
  };
  for (const Protocol& p : protocols) {
    int points = 0, leftovers = 0, cleared = 0;
    for (const char* call : kCalls) {
      for (int skip = 0;; ++skip) {
        SCOPED_TRACE(std::string(p.file) + ", killed before " + call + " #" +
                     std::to_string(skip));
        Scratch dir;
        WriteFile(dir / "A12.exe", Input());
        WriteFile(dir / p.file, p.earlier);
        if (!KilledBefore(dir.path(), p.name, call, skip)) break;
        ++points;
        const auto left = Hidden(dir);
        EXPECT_LE(left.size(), 1u);
        leftovers += static_cast<int>(left.size());
        const Holds holds = WhatIsAt(dir / p.file, p.earlier, p.result);
        EXPECT_TRUE(holds == Holds::kEarlier || holds == Holds::kResult) << holds;
        EXPECT_TRUE(p.run(dir.path())) << "the next run publishes";
        std::vector<std::string> names = {"A12.exe", p.file};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.Names(), names) << "the next run removes what was left";
        if (!left.empty() && Hidden(dir).empty()) ++cleared;
      }
    }
    // The kill points, and the leftovers the next run removed.
    std::printf("%s: %d kill points, %d left a hidden file, %d removed by the next run\n",
                p.file.c_str(), points, leftovers, cleared);
    EXPECT_GT(points, 10);
    EXPECT_GT(leftovers, 0) << "no kill point left a hidden file to remove";
    EXPECT_EQ(cleared, leftovers);
  }
}

// Refused before anything is written: a database marked read-only, and one
// with a second name unless the names may be split.
TEST(Win32NewVersion, ReadOnlyAndHardLinkedDatabases) {
  struct Case {
    const char* name;
    bool read_only, linked;
    OtherNames other_names;
    NewVersionError error;
    std::u16string why;
  };
  const Case cases[] = {
      {"attrib +r", true, false, OtherNames::kRefuse, NewVersionError::kReadOnly,
       u"its read-only attribute is set"},
      {"a second name", false, true, OtherNames::kRefuse, NewVersionError::kHardLinked,
       u"the file has 2 names"},
      {"a second name, which may be split", false, true, OtherNames::kSplit,
       NewVersionError::kNone, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    const fs::path db = dir / "Kestrel.ini", other = dir / "other.ini";
    WriteFile(db, kEarlierDb);
    if (c.linked) {
      ASSERT_TRUE(CreateHardLinkW(other.c_str(), db.c_str(), nullptr));
    }
    if (c.read_only) {
      ASSERT_TRUE(SetFileAttributesW(db.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    const auto names = dir.Names();
    Win32Platform platform;
    NewVersionError error = NewVersionError::kNone;
    auto version = platform.BeginNewVersion(U(db), c.other_names, &error);
    EXPECT_EQ(error, c.error);
    if (!version) {
      EXPECT_NE(c.error, NewVersionError::kNone);
      EXPECT_EQ(platform.LastError(), c.why);
      EXPECT_EQ(dir.Names(), names) << "nothing is written";
      EXPECT_EQ(ReadFile(db), kEarlierDb);
      continue;
    }
    ASSERT_TRUE(Put(*version, 0, kNewDb));
    EXPECT_EQ(version->Publish(), NewVersion::Published::kDone);
    version.reset();
    EXPECT_EQ(ReadFile(db), kNewDb);
    EXPECT_EQ(ReadFile(other), kEarlierDb);
    EXPECT_EQ(dir.Names(), names);
  }
}

// From its beginning to its publication no other program may write the
// database: an edit cannot slip in between the check and the rename. Once
// it is published, or let go, they may.
TEST(Win32NewVersion, NoOneWritesTheDatabaseWhileAVersionIsMade) {
  Scratch dir;
  const fs::path db = dir / "Kestrel.ini";
  WriteFile(db, kEarlierDb);
  Win32Platform platform;
  for (const bool publish : {false, true}) {
    SCOPED_TRACE(publish ? "published" : "let go");
    NewVersionError error;
    auto version = platform.BeginNewVersion(U(db), OtherNames::kRefuse, &error);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(OpenForWriting(db), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    WriteFile(dir / "elsewhere", "another file");
    EXPECT_FALSE(MoveFileExW((dir / "elsewhere").c_str(), db.c_str(), MOVEFILE_REPLACE_EXISTING));
    const DWORD refused = GetLastError();
    EXPECT_TRUE(refused == ERROR_ACCESS_DENIED || refused == ERROR_SHARING_VIOLATION) << refused;
    fs::remove(dir / "elsewhere");
    ASSERT_TRUE(Put(*version, 0, kNewDb));
    if (publish) {
      EXPECT_EQ(version->Publish(), NewVersion::Published::kDone);
    }
    version.reset();
    EXPECT_EQ(OpenForWriting(db), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(ReadFile(db), publish ? kNewDb : kEarlierDb);
    WriteFile(db, kEarlierDb);
  }
}

// Another program writing the database when a run begins is waited for, and
// then the run refuses: the database is changing, run again. It is never
// taken for a file that cannot be read.
TEST(Win32NewVersion, ADatabaseAnotherProgramWritesIsInUse) {
  Scratch dir;
  const fs::path db = dir / "Kestrel.ini";
  WriteFile(db, kEarlierDb);
  const HANDLE writer =
      CreateFileW(db.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  Win32Platform platform;
  NewVersionError error;
  Injection waits_counted;
  EXPECT_EQ(platform.BeginNewVersion(U(db), OtherNames::kRefuse, &error), nullptr);
  EXPECT_EQ(error, NewVersionError::kInUse);
  EXPECT_EQ(platform.LastError(), ErrorText(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(waits_counted.waits(), win32::kBusyRetries);
  CloseHandle(writer);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"Kestrel.ini"});
}

// --- The sweep -----------------------------------------------------------------

// A name Kestrel makes, from the random bytes `seed` begins.
std::string MadeName(uint8_t seed) {
  TempRandom random{};
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>(seed + i * 7);
  return TemporaryNameFrom(random).value_or("");
}

// Beside an input or a database, a run removes the hidden file a killed
// run left (killed between the mark for deletion taken off and the rename),
// and nothing else: not a person's file named like one, not one of
// Kestrel's shape without its proof, not one a live run holds open, not
// one with a second name, and not a folder. A folder that cannot be listed
// keeps what is there, and the run goes on.
TEST(Win32Sweep, RemovesOnlyWhatKestrelMadeAndNoRunHolds) {
  std::string unproved = MadeName(3);
  char& proof = unproved[kTempPrefixLength + kTempRandomLength];
  proof = proof == 'a' ? 'b' : 'a';
  const std::vector<std::pair<std::string, std::string>> persons = {
      {".kestrel-backup", "my backup"},
      {".kestrel-2024v1", "the 2024 version"},
      {unproved, "a file named in Kestrel's shape without its proof"},
  };
  struct Case {
    const char* name;
    bool database;
    Fault fault;
    bool swept;  // whether the abandoned hidden file goes
  };
  const Case cases[] = {
      {"beside a BIOS file", false, {}, true},
      {"beside a database", true, {}, true},
      {"the folder cannot be listed", false, {"FindFirstFileExW", ERROR_ACCESS_DENIED}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    WriteFile(dir / "A12.exe", "MZ the input");
    WriteFile(dir / "Kestrel.ini", kEarlierDb);
    for (const auto& [name, text] : persons) WriteFile(dir / name, text);
    const std::string abandoned = MadeName(1), held = MadeName(2), linked = MadeName(4);
    WriteFile(dir / abandoned, "a complete copy a killed run left");
    WriteFile(dir / held, "being made");
    WriteFile(dir / "mine.exe", "a file with a second name");
    ASSERT_TRUE(CreateHardLinkW((dir / linked).c_str(), (dir / "mine.exe").c_str(), nullptr));
    const std::string folder = MadeName(5);
    fs::create_directory(dir / folder);
    // A live run's file: open, shared for deletion only.
    const HANDLE live = CreateFileW((dir / held).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    Win32Platform platform;
    {
      Injection inject(c.fault);
      if (c.database) {
        NewVersionError error;
        EXPECT_NE(platform.BeginNewVersion(U(dir / "Kestrel.ini"), OtherNames::kRefuse, &error),
                  nullptr);
      } else {
        auto copy = platform.CopyToNew(U(dir / "A12.exe"), U(dir / "A12_Fixed.exe"));
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(copy->Publish());
      }
      EXPECT_TRUE(inject.fired() || c.fault.call.empty());
    }
    CloseHandle(live);
    EXPECT_EQ(fs::exists(dir / abandoned), !c.swept) << "the abandoned hidden copy";
    for (const auto& [name, text] : persons) EXPECT_EQ(ReadFile(dir / name), text) << name;
    EXPECT_EQ(ReadFile(dir / held), "being made") << "a live run's file was removed";
    EXPECT_EQ(ReadFile(dir / linked), "a file with a second name");
    EXPECT_TRUE(fs::is_directory(dir / folder));
  }
}

// --- Reasons for messages ------------------------------------------------------

TEST(Win32Platform, SaysWhyAFileCouldNotBeHad) {
  Scratch dir;
  fs::create_directory(dir / "folder");
  Win32Platform platform;
  EXPECT_EQ(platform.OpenForReading(U(dir / "none")), nullptr);
  EXPECT_EQ(platform.LastError(), ErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(platform.ViewFile(U(dir / "folder")), nullptr);
  EXPECT_EQ(platform.LastError(), ErrorText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(platform.CopyToNew(U(dir / "none"), U(dir / "out")), nullptr);
  EXPECT_EQ(platform.LastError(), ErrorText(ERROR_FILE_NOT_FOUND));
  NewVersionError error;
  EXPECT_EQ(platform.BeginNewVersion(U(dir / "folder"), OtherNames::kRefuse, &error), nullptr);
  EXPECT_EQ(error, NewVersionError::kUnreadable);
  EXPECT_EQ(platform.LastError(), u"a directory");
  EXPECT_EQ(platform.BeginNewVersion(U(dir / "none" / "Kestrel.ini"), OtherNames::kRefuse, &error),
            nullptr);
  EXPECT_EQ(error, NewVersionError::kCannotCreate);
  EXPECT_EQ(platform.LastError(), ErrorText(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace kestrel
