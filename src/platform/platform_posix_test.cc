// The database read in place: a file that shrinks while it is mapped; a
// view that says when its file changed; full paths and same files.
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

#include "../../tests/platform_path.h"
#include "../../tests/scratch.h"
#include "platform/platform.h"
#include "platform/posix_mapped_file.h"
#include "publish/platform_posix.h"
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

using Scratch = testing::ScratchDir;
using testing::U;
using testing::WriteFile;

// A view maps the file, and says when the file changed under it.
TEST(PosixFileView, SaysWhenTheFileChanged) {
  PosixPlatform platform;
  Scratch dir;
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

TEST(PosixPlatform, FullPathsAndSameFiles) {
  Scratch dir;
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "a");
  fs::create_hard_link(dir / "a", dir / "hard");
  fs::create_symlink(dir / "a", dir / "soft");
  PosixPlatform platform;
  EXPECT_EQ(platform.FullPath(U(dir / "a")), U(dir / "a"));
  EXPECT_EQ(platform.FullPath(u"x/y.exe"), U(fs::current_path() / "x" / "y.exe"));
  EXPECT_EQ(platform.FullPath(u""), std::nullopt);
  EXPECT_TRUE(platform.SameFile(U(dir / "a"), U(dir / "hard")));
  EXPECT_TRUE(platform.SameFile(U(dir / "soft"), U(dir / "a")));
  EXPECT_FALSE(platform.SameFile(U(dir / "a"), U(dir / "b")));
  EXPECT_FALSE(platform.SameFile(U(dir / "none"), U(dir / "none")));
}

}  // namespace
}  // namespace kestrel
