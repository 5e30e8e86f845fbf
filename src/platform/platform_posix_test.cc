// The database read in place: a file that shrinks while it is mapped. A
// file's next version: published only over what was read, never a mix.
#include "platform/platform_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/scratch.h"
#include "platform/posix_mapped_file.h"
#include "platform/platform.h"
#include "text/text.h"

namespace kestrel {
namespace {

// A scratch file holding `text`, removed at the end.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& text) {
    char name[] = "/tmp/kestrel-mapped-XXXXXX";
    const int fd = ::mkstemp(name);
    path_ = name;
    Rewrite(fd, text);
  }
  ~ScratchFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }
  // Cuts the file to `size` bytes in place, as a writer that shortens it does.
  void Shrink(size_t size) const { ASSERT_EQ(::truncate(path_.c_str(), static_cast<off_t>(size)), 0); }

 private:
  void Rewrite(int fd, const std::string& text) {
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  std::string path_;
};

// [A] first, then sections enough to fill many pages, then [Z].
std::string LongDatabase() {
  std::string text = "[A]\nCount=1\nMemo1=first\n";
  for (int i = 0; text.size() < (256u << 10); ++i)
    text += "[S" + std::to_string(i) + "]\nKey=" + std::string(60, 'x') + "\n";
  return text + "[Z]\nCount=5\n";
}

TEST(MappedFile, PagesTheFileLostReadAsZerosAndAreNoticed) {
  const std::string text = LongDatabase();
  ScratchFile file(text);
  const auto mapped = posix::MappedFile::Map(file.path());
  ASSERT_NE(mapped, nullptr);
  ASSERT_EQ(mapped->bytes(), text);
  EXPECT_FALSE(mapped->Torn());
  file.Shrink(100);
  // Before the last page nothing is left past the first: read as zeros,
  // with no fault; the last page is the mapping's own copy.
  const std::string_view bytes = mapped->bytes();
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t last_page = bytes.size() / page * page;
  EXPECT_EQ(bytes[last_page - 1], '\0');
  EXPECT_TRUE(mapped->Torn());
  EXPECT_EQ(bytes.substr(0, 12), "[A]\nCount=1\n");
  EXPECT_EQ(bytes.substr(last_page), std::string_view(text).substr(last_page));
}

// A file too large to map whole at once: the pages a reader lets go read
// the same again, the last, partial page (a copy) too, and a file cut short
// after they went is noticed as before.
TEST(MappedFile, PagesLetGoReadTheSameAgain) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::string text = LongDatabase();
  while (text.size() < posix::MappedFile::kMappedWhole + 3 * page) text += text.substr(0, 4000);
  text += "[last]\nk=v";
  ASSERT_NE(text.size() % page, 0u);
  ScratchFile file(text);
  const auto mapped = posix::MappedFile::Map(file.path());
  ASSERT_NE(mapped, nullptr);
  // Compared whole, not printed: megabytes of them.
  ASSERT_TRUE(mapped->bytes() == text);
  mapped->Release(page + 1, 5 * page + 7);
  EXPECT_TRUE(mapped->bytes() == text);
  mapped->Release(0, text.size());
  EXPECT_TRUE(mapped->bytes() == text);
  EXPECT_FALSE(mapped->Torn());
  mapped->Release(0, text.size());
  file.Shrink(100);
  const std::string_view bytes = mapped->bytes();
  const size_t last_page = bytes.size() / page * page;
  EXPECT_EQ(bytes[last_page - 1], '\0');
  EXPECT_TRUE(mapped->Torn());
  EXPECT_EQ(bytes.substr(last_page), std::string_view(text).substr(last_page));
}

// By the signal, or by the exit a sanitizer's own handler, called in turn,
// makes after its report.
bool EndedByBusError(int status) {
  return WIFSIGNALED(status) ? WTERMSIG(status) == SIGBUS : WEXITSTATUS(status) != 0;
}

TEST(MappedFile, OtherBusErrorsStillEndTheProcess) {
  const ScratchFile file("[A]\nCount=1\n");
  EXPECT_EXIT(
      {
        const auto mapped = posix::MappedFile::Map(file.path());
        ::raise(SIGBUS);
        std::exit(0);
      },
      EndedByBusError, "");
}

// Lookups that read pages the file lost are answered by the file as it is
// now, read again, never from the zeros where its text was; the run goes
// on. Cut inside its last page, the file reads as it was mapped: the page
// is the mapping's own, so "[Z]\nCount=" is never followed by zeros.
TEST(PosixPlatformProfile, ADatabaseThatShrinksWhileMappedIsReadAgain) {
  const std::string text = LongDatabase();
  struct Cut {
    size_t size;
    uint32_t z_count;
  };
  for (const Cut cut : {Cut{text.size() - (size_t{20} << 10), static_cast<uint32_t>(-1)},
                        Cut{text.size() - 2, 5}}) {
    SCOPED_TRACE(cut.size);
    const ScratchFile file(text);
    const std::u16string path = DecodeUtf8Escaped(file.path());
    PosixPlatform platform;
    EXPECT_EQ(platform.ProfileInt(u"A", u"Count", -1, path), 1u);
    file.Shrink(cut.size);
    EXPECT_EQ(platform.ProfileInt(u"Z", u"Count", -1, path), cut.z_count);
    EXPECT_EQ(platform.ProfileString(u"A", u"Memo1", u"", 64, path), u"first");
    EXPECT_EQ(platform.ProfileInt(u"A", u"Count", -1, path), 1u);
  }
}

namespace fs = std::filesystem;

// A scratch directory that also tells what else is in it.
class ScratchDirectory : public testing::ScratchDir {
 public:
  ScratchDirectory() : ScratchDir("version") {}
  // Everything in it but `except`, by name.
  std::vector<std::string> Others(const std::vector<std::string>& except) const {
    std::vector<std::string> names = Names();
    std::erase_if(names, [&except](const std::string& name) {
      return std::find(except.begin(), except.end(), name) != except.end();
    });
    return names;
  }
};

using testing::ReadFile;
using testing::WriteFile;

std::unique_ptr<NewVersion> Begin(PosixPlatform& platform, const fs::path& path,
                                  NewVersionError* error) {
  return platform.BeginNewVersion(DecodeUtf8Escaped(path.string()), OtherNames::kRefuse, error);
}

bool Put(NewVersion& version, const std::string& bytes) {
  return version.WriteAt(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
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
  EXPECT_FALSE(version->earlier().has_value());
  ASSERT_TRUE(Put(*version, "[A]\n"));
  EXPECT_FALSE(fs::exists(db));
  EXPECT_EQ(version->Publish(), NewVersion::Published::kDone);
  version.reset();
  EXPECT_EQ(ReadFile(db), "[A]\n");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // There: read whole, replaced whole, its mode kept.
  ASSERT_EQ(::chmod(db.c_str(), 0640), 0);
  version = Begin(platform, db, &error);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->earlier(), "[A]\n");
  ASSERT_TRUE(Put(*version, "[A]\n\n[B]\n"));
  EXPECT_EQ(ReadFile(db), "[A]\n");
  EXPECT_EQ(version->Publish(), NewVersion::Published::kDone);
  version.reset();
  EXPECT_EQ(ReadFile(db), "[A]\n\n[B]\n");
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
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
    struct stat st;
    ASSERT_EQ(::stat(db.c_str(), &st), 0);
    WriteFile(db, "[B]\n");
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, db.c_str(), times, 0), 0);
  };
  const Case cases[] = {
      {"rewritten", "[A]\n", [&] { WriteFile(db, "[A]\n[C]\n"); }, "[A]\n[C]\n"},
      {"rewritten, its time put back", "[A]\n", same_size_time_put_back, "[B]\n"},
      {"replaced by another file", "[A]\n",
       [&] {
         WriteFile(dir / "other", "[D]\n");
         fs::rename(dir / "other", db);
       },
       "[D]\n"},
      {"removed", "[A]\n", [&] { fs::remove(db); }, std::nullopt},
      {"created where there was none", std::nullopt, [&] { WriteFile(db, "[E]\n"); }, "[E]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(db);
    if (c.before) WriteFile(db, *c.before);
    auto version = Begin(platform, db, &error);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->earlier(), c.before);
    ASSERT_TRUE(Put(*version, "[new]\n"));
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
  fs::create_symlink(dir / "etc" / "Kestrel.ini", dir / "Kestrel.ini");
  NewVersionError error;
  auto version = Begin(platform, dir / "Kestrel.ini", &error);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->earlier(), "[A]\n");
  ASSERT_TRUE(Put(*version, "[A]\n[B]\n"));
  EXPECT_EQ(version->Publish(), NewVersion::Published::kDone);
  EXPECT_TRUE(fs::is_symlink(dir / "Kestrel.ini"));
  EXPECT_EQ(ReadFile(dir / "etc" / "Kestrel.ini"), "[A]\n[B]\n");
}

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
    NewVersionError error = NewVersionError::kNone;
    EXPECT_EQ(Begin(platform, c.path, &error), nullptr) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// A view maps the file, and says when the file changed under it.
TEST(PosixFileView, SaysWhenTheFileChanged) {
  PosixPlatform platform;
  ScratchDirectory dir;
  const fs::path image = dir / "A12.exe";
  WriteFile(image, std::string(10000, 'x'));
  const auto view = platform.ViewFile(DecodeUtf8Escaped(image.string()));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->bytes(), std::string(10000, 'x'));
  EXPECT_FALSE(view->Changed());
  WriteFile(image, std::string(10000, 'y'));
  EXPECT_TRUE(view->Changed());
  EXPECT_EQ(platform.ViewFile(DecodeUtf8Escaped((dir / "none").string())), nullptr);
}

}  // namespace
}  // namespace kestrel
