// The Win32 publication protocols on the real API (under Wine in the
// tests): a database's next version refused when it is read-only or
// hard-linked, written by no one else while it is made, and refused as in
// use while another program writes it; the sweep of what killed runs left;
// the reasons kept for messages.
#include "publish/platform_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/scratch.h"
#include "platform/win32_file.h"
#include "publish/temp_name.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using Scratch = testing::ScratchDir;
using testing::ReadFile;
using testing::WriteFile;

std::u16string U(const fs::path& path) {
  const std::wstring w = path.wstring();
  return std::u16string(w.begin(), w.end());
}

bool Put(NewVersion& version, const std::string& bytes) {
  return version.WriteAt(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

const std::string kEarlierDb = "[A]\r\nCount=1\r\n";
const std::string kNewDb = kEarlierDb + "\r\n[B]\r\nCount=1\r\n";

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
    ASSERT_TRUE(Put(*version, kNewDb));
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
  auto open_for_writing = [&db] {
    const HANDLE h = CreateFileW(db.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return error;
  };
  for (const bool publish : {false, true}) {
    SCOPED_TRACE(publish ? "published" : "let go");
    NewVersionError error;
    auto version = platform.BeginNewVersion(U(db), OtherNames::kRefuse, &error);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(open_for_writing(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    WriteFile(dir / "elsewhere", "another file");
    EXPECT_FALSE(MoveFileExW((dir / "elsewhere").c_str(), db.c_str(), MOVEFILE_REPLACE_EXISTING));
    const DWORD refused = GetLastError();
    EXPECT_TRUE(refused == ERROR_ACCESS_DENIED || refused == ERROR_SHARING_VIOLATION) << refused;
    fs::remove(dir / "elsewhere");
    ASSERT_TRUE(Put(*version, kNewDb));
    if (publish) {
      EXPECT_EQ(version->Publish(), NewVersion::Published::kDone);
    }
    version.reset();
    EXPECT_EQ(open_for_writing(), static_cast<DWORD>(ERROR_SUCCESS));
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
  EXPECT_EQ(platform.BeginNewVersion(U(db), OtherNames::kRefuse, &error), nullptr);
  EXPECT_EQ(error, NewVersionError::kInUse);
  EXPECT_EQ(platform.LastError(), win32::ErrorText(ERROR_SHARING_VIOLATION));
  CloseHandle(writer);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"Kestrel.ini"});
}

// A name Kestrel makes, from the random bytes `seed` begins.
std::string MadeName(uint8_t seed) {
  TempRandom random{};
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>(seed + i * 7);
  return TemporaryNameFrom(random).value_or("");
}

// Beside an input or a database, a run removes the hidden file a killed
// run left (killed between the mark for deletion taken off and the rename),
// and nothing else: not a person's file named like one, not one of
// Kestrel's shape without its proof, and not one a live run holds open.
TEST(Win32Sweep, RemovesOnlyWhatKestrelMadeAndNoRunHolds) {
  std::string unproved = MadeName(3);
  char& proof = unproved[kTempPrefixLength + kTempRandomLength];
  proof = proof == 'a' ? 'b' : 'a';
  const std::vector<std::pair<std::string, std::string>> persons = {
      {".kestrel-backup", "my backup"},
      {".kestrel-2024v1", "the 2024 version"},
      {unproved, "a file named in Kestrel's shape without its proof"},
  };
  for (const bool database : {false, true}) {
    SCOPED_TRACE(database ? "beside a database" : "beside a BIOS file");
    Scratch dir;
    WriteFile(dir / "A12.exe", "MZ the input");
    WriteFile(dir / "Kestrel.ini", kEarlierDb);
    for (const auto& [name, text] : persons) WriteFile(dir / name, text);
    const std::string abandoned = MadeName(1), held = MadeName(2);
    WriteFile(dir / abandoned, "a complete copy a killed run left");
    WriteFile(dir / held, "being made");
    // A live run's file: open, shared for deletion only.
    const HANDLE live = CreateFileW((dir / held).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    Win32Platform platform;
    if (database) {
      NewVersionError error;
      EXPECT_NE(platform.BeginNewVersion(U(dir / "Kestrel.ini"), OtherNames::kRefuse, &error),
                nullptr);
    } else {
      auto copy = platform.CopyToNew(U(dir / "A12.exe"), U(dir / "A12_Fixed.exe"));
      ASSERT_NE(copy, nullptr);
      EXPECT_TRUE(copy->Publish());
    }
    CloseHandle(live);
    EXPECT_FALSE(fs::exists(dir / abandoned)) << "the abandoned hidden copy stays";
    for (const auto& [name, text] : persons) EXPECT_EQ(ReadFile(dir / name), text) << name;
    EXPECT_EQ(ReadFile(dir / held), "being made") << "a live run's file was removed";
  }
}

TEST(Win32Platform, SaysWhyAFileCouldNotBeHad) {
  Scratch dir;
  fs::create_directory(dir / "folder");
  Win32Platform platform;
  EXPECT_EQ(platform.OpenForReading(U(dir / "none")), nullptr);
  EXPECT_EQ(platform.LastError(), win32::ErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(platform.ViewFile(U(dir / "folder")), nullptr);
  EXPECT_EQ(platform.LastError(), win32::ErrorText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(platform.CopyToNew(U(dir / "none"), U(dir / "out")), nullptr);
  EXPECT_EQ(platform.LastError(), win32::ErrorText(ERROR_FILE_NOT_FOUND));
  NewVersionError error;
  EXPECT_EQ(platform.BeginNewVersion(U(dir / "folder"), OtherNames::kRefuse, &error), nullptr);
  EXPECT_EQ(error, NewVersionError::kUnreadable);
  EXPECT_EQ(platform.LastError(), u"a directory");
  EXPECT_EQ(platform.BeginNewVersion(U(dir / "none" / "Kestrel.ini"), OtherNames::kRefuse, &error),
            nullptr);
  EXPECT_EQ(error, NewVersionError::kCannotCreate);
  EXPECT_EQ(platform.LastError(), win32::ErrorText(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace kestrel
