// A file's next version on POSIX: published only over what was read,
// never a mix; a name changed meanwhile left as it is; a link kept a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../../tests/publication_steps.h"
#include "../../tests/scratch.h"
#include "platform/platform.h"
#include "publish/platform_posix.h"
#include "text/text.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// A scratch directory that also tells what else is in it.
class ScratchDirectory : public testing::ScratchDir {
 public:
  // The prefix is the same for each test here.
  ScratchDirectory() : ScratchDir("version") {}
  // Everything in it but `except`, by name.
  std::vector<std::string> Others(const std::vector<std::string>& except) const {
    // Once a version has been destroyed the tests expect this to be empty: its hidden file must be
    // gone by then, whether it was published, refused or abandoned.
    std::vector<std::string> names = Names();
    std::erase_if(names, [&except](const std::string& name) {
      return std::find(except.begin(), except.end(), name) != except.end();
    });
    return names;
  }
};

using testing::ReadFile;
using testing::WriteFile;

// The platform takes UTF-16, so the path's bytes are decoded first. With kRefuse a file that has a
// second hard link would come back as null with kHardLinked; the tests here make no such file.
std::unique_ptr<NewVersion> Begin(PosixPlatform& platform, const fs::path& path,
                                  NewVersionError* error) {
  return platform.BeginNewVersion(DecodeUtf8Escaped(path.string()), OtherNames::kRefuse, error);
}

// Writes from offset 0 into a new version that starts empty, so after one call `bytes` is its
// whole content.
bool Put(NewVersion& version, const std::string& bytes) {
  return version.WriteAt(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// What a pass over the earlier file reads; nullopt when there is none.
std::optional<std::string> Earlier(NewVersion& version) {
  std::optional<std::string> earlier;
  // EXPECT rather than ASSERT, since ASSERT cannot return from a function that yields a value; a
  // failed pass marks the test failed and the caller goes on.
  EXPECT_TRUE(testing::ReadEarlier(version, &earlier));
  return earlier;
}

TEST(PosixNewVersion, ReplacesOnlyWhatWasRead) {
  PosixPlatform platform;
  ScratchDirectory dir;
  const fs::path db = dir / "Kestrel.ini";
  NewVersionError error;

  // Nothing there: created, with the mode the umask leaves.
  auto version = Begin(platform, db, &error);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(error, NewVersionError::kNone);
  // No size means nothing was at the name; an empty file would give 0 instead.
  EXPECT_FALSE(version->earlier_size().has_value());
  ASSERT_TRUE(Put(*version, "[A]\n"));
  EXPECT_FALSE(fs::exists(db));
  EXPECT_EQ(version->Publish(), NewVersion::Published::kDone);
  // Destroying a published version must leave the name alone: the destructor drops the temporary
  // name only when nothing was published.
  version.reset();
  EXPECT_EQ(ReadFile(db), "[A]\n");
  // The mask can be read only by setting one, so it is put back at once. With 022 the new file
  // must have 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // There: read whole, replaced whole, its mode kept.
  ASSERT_EQ(::chmod(db.c_str(), 0640), 0);
  version = Begin(platform, db, &error);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(Earlier(*version), "[A]\n");
  ASSERT_TRUE(Put(*version, "[A]\n\n[B]\n"));
  // Until Publish the bytes go to a separate file, so a reader of the name still sees the earlier
  // version whole.
  EXPECT_EQ(ReadFile(db), "[A]\n");
  EXPECT_EQ(version->Publish(), NewVersion::Published::kDone);
  version.reset();
  EXPECT_EQ(ReadFile(db), "[A]\n\n[B]\n");
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  // 0640 is not what a umask of 022 would leave (0644), so under that mask this tells a mode
  // carried over from the earlier file from a freshly made one.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Destroyed unpublished: the name keeps what it held.
  version = Begin(platform, db, &error);
  ASSERT_NE(version, nullptr);
  ASSERT_TRUE(Put(*version, "half"));
  version.reset();
  EXPECT_EQ(ReadFile(db), "[A]\n\n[B]\n");
  EXPECT_EQ(dir.Others({"Kestrel.ini"}), std::vector<std::string>());
}

TEST(PosixNewVersion, ANameChangedMeanwhileIsLeftAsItIs) {
  PosixPlatform platform;
  ScratchDirectory dir;
  const fs::path db = dir / "Kestrel.ini";
  NewVersionError error;
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::function<void()> change;
    std::optional<std::string> after;
  };
  // A write of the same size whose modification time is put back still
  // moves the change time.
  auto same_size_time_put_back = [&] {
    // The times are taken before the write so that they can be restored after it. The size stays 4
    // bytes and the inode stays the same; utimensat cannot set the change time, which moves by
    // itself.
    struct stat st;
    ASSERT_EQ(::stat(db.c_str(), &st), 0);
    WriteFile(db, "[B]\n");
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, db.c_str(), times, 0), 0);
  };
  // `before` is what the name holds when the version begins and `after` what it must hold once
  // Publish has refused; nullopt stands for no file. In each case `after` is the outcome of
  // `change`, never "[new]\n".
  const Case cases[] = {
      {"rewritten", "[A]\n", [&] { WriteFile(db, "[A]\n[C]\n"); }, "[A]\n[C]\n"},
      {"rewritten, its time put back", "[A]\n", same_size_time_put_back, "[B]\n"},
      {"replaced by another file", "[A]\n",
       [&] {
         // The rename brings in another inode of the same 4-byte size, so the size alone would not
         // show this change.
         WriteFile(dir / "other", "[D]\n");
         fs::rename(dir / "other", db);
       },
       "[D]\n"},
      {"removed", "[A]\n", [&] { fs::remove(db); }, std::nullopt},
      {"created where there was none", std::nullopt, [&] { WriteFile(db, "[E]\n"); }, "[E]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path. Removing a file that is not there is no error, which the first
    // case and the one after "removed" rely on.
    fs::remove(db);
    if (c.before) WriteFile(db, *c.before);
    auto version = Begin(platform, db, &error);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(Earlier(*version), c.before);
    ASSERT_TRUE(Put(*version, "[new]\n"));
    // The change comes after the pass and before Publish. The version's flock does not hold it
    // back, since the lock is advisory and these writes never ask for it.
    c.change();
    EXPECT_EQ(version->Publish(), NewVersion::Published::kNameChanged);
    version.reset();
    EXPECT_EQ(fs::exists(db), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(ReadFile(db), *c.after);
    }
    EXPECT_EQ(dir.Others({"Kestrel.ini"}), std::vector<std::string>());
  }
}

TEST(PosixNewVersion, ALinkStaysALinkToTheNewVersion) {
  PosixPlatform platform;
  ScratchDirectory dir;
  fs::create_directory(dir / "etc");
  WriteFile(dir / "etc" / "Kestrel.ini", "[A]\n");
  // The link and its file lie in different directories, so the new version has to be made and
  // named in etc, not beside the link.
  fs::create_symlink(dir / "etc" / "Kestrel.ini", dir / "Kestrel.ini");
  NewVersionError error;
  auto version = Begin(platform, dir / "Kestrel.ini", &error);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(Earlier(*version), "[A]\n");
  ASSERT_TRUE(Put(*version, "[A]\n[B]\n"));
  EXPECT_EQ(version->Publish(), NewVersion::Published::kDone);
  // A rename onto the path as given would have put a regular file where the link was.
  EXPECT_TRUE(fs::is_symlink(dir / "Kestrel.ini"));
  EXPECT_EQ(ReadFile(dir / "etc" / "Kestrel.ini"), "[A]\n[B]\n");
}

// Each case stops at a different step: the folder opens but is not a regular file, the link fails
// to resolve, and the missing parent directory cannot be opened, which alone counts as
// kCannotCreate.
TEST(PosixNewVersion, WhatCannotBeReadOrCreated) {
  PosixPlatform platform;
  ScratchDirectory dir;
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    const char* name;
    fs::path path;
    NewVersionError error;
  } cases[] = {
      {"a directory", dir / "folder", NewVersionError::kUnreadable},
      {"a link that leads nowhere", dir / "dangling", NewVersionError::kUnreadable},
      {"a folder that does not exist", dir / "none" / "Kestrel.ini",
       NewVersionError::kCannotCreate},
  };
  for (const Case& c : cases) {
    // Starts as kNone, which no case expects, so a call that failed without setting it would be
    // noticed.
    NewVersionError error = NewVersionError::kNone;
    EXPECT_EQ(Begin(platform, c.path, &error), nullptr) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace
}  // namespace kestrel
