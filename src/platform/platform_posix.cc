#include "platform/platform_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/posix_cleanup.h"
#include "platform/posix_file.h"
#include "platform/posix_mapped_file.h"
#include "platform/posix_new_copy.h"
#include "platform/posix_new_version.h"
#include "platform/posix_path_walk.h"
#include "platform/posix_syscalls.h"
#include "text/text.h"

namespace kestrel {
namespace {

// What a path that cannot be passed to the kernel is said to be.
constexpr char kNulInName[] = "a NUL character in the name";

}  // namespace

PosixPlatform::PosixPlatform() {
  out_is_terminal_ = ::isatty(1) == 1;
  ::signal(SIGXFSZ, SIG_IGN);
  posix::InstallCleanupHandlers();
}

PosixPlatform::~PosixPlatform() { Flush(); }

void PosixPlatform::Failed(const std::string& why) { last_error_ = DecodeUtf8Escaped(why); }

std::u16string PosixPlatform::ExecutablePath(bool* too_long) {
  *too_long = false;
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) break;
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return DecodeUtf8Escaped(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  // No /proc (a mount namespace of its own): the file the kernel was asked
  // to run, else the command's first word as a shell finds it.
  const auto execfn = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  for (const char* word : {execfn, static_cast<const char*>(program_invocation_name)}) {
    if (const auto path = posix::FindExecutable(word)) return DecodeUtf8Escaped(*path);
  }
  return {};
}

bool PosixPlatform::Exists(const std::u16string& path) {
  const auto name = posix::PathBytes(path);
  struct stat st;
  return name && posix::Os().fstatat(AT_FDCWD, name->c_str(), &st, 0) == 0;
}

std::optional<std::u16string> PosixPlatform::FullPath(const std::u16string& path) {
  const auto name = posix::PathBytes(path);
  if (!name || name->empty()) return std::nullopt;
  if ((*name)[0] == '/') return path;
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return std::nullopt;
  std::string full = posix::Join(cwd, *name);
  ::free(cwd);
  return DecodeUtf8Escaped(full);
}

bool PosixPlatform::SameFile(const std::u16string& a, const std::u16string& b) {
  const auto first = posix::PathBytes(a), second = posix::PathBytes(b);
  struct stat x, y;
  return first && second && posix::Os().fstatat(AT_FDCWD, first->c_str(), &x, 0) == 0 &&
         posix::Os().fstatat(AT_FDCWD, second->c_str(), &y, 0) == 0 &&
         posix::IdentityOf(x) == posix::IdentityOf(y);
}

std::unique_ptr<NewCopy> PosixPlatform::CopyToNew(const std::u16string& from,
                                                  const std::u16string& to) {
  const auto source = posix::PathBytes(from);
  const auto target = posix::PathBytes(to);
  if (!source || !target) {
    Failed(kNulInName);
    return nullptr;
  }
  std::string why;
  auto copy = posix::CopyToNew(*source, *target, &why);
  if (!copy) Failed(why);
  return copy;
}

std::unique_ptr<NewVersion> PosixPlatform::BeginNewVersion(const std::u16string& path,
                                                           OtherNames other_names,
                                                           NewVersionError* error) {
  const auto name = posix::PathBytes(path);
  if (!name) {
    Failed(kNulInName);
    *error = NewVersionError::kUnreadable;
    return nullptr;
  }
  std::string why;
  auto version = posix::BeginNewVersion(*name, other_names, error, &why);
  if (!version) Failed(why);
  return version;
}

namespace {

// A file mapped read-only; it changed when the mapping lost a page, or
// when its name now holds another file or another version of it.
class MappedView : public FileView {
 public:
  MappedView(std::shared_ptr<posix::MappedFile> mapping, std::string path,
             const struct stat& seen)
      : mapping_(std::move(mapping)), path_(std::move(path)), seen_(seen) {}
  std::string_view bytes() const override { return mapping_->bytes(); }
  void Release(size_t begin, size_t end) override { mapping_->Release(begin, end); }
  bool Changed() override {
    struct stat now;
    return mapping_->Torn() || posix::Os().fstatat(AT_FDCWD, path_.c_str(), &now, 0) != 0 ||
           !posix::SameVersion(seen_, now);
  }

 private:
  std::shared_ptr<posix::MappedFile> mapping_;
  std::string path_;
  struct stat seen_;
};

}  // namespace

std::unique_ptr<FileView> PosixPlatform::ViewFile(const std::u16string& path) {
  const auto name = posix::PathBytes(path);
  if (!name) {
    Failed(kNulInName);
    return nullptr;
  }
  struct stat seen;
  std::string why;
  if (auto mapping = posix::MappedFile::Map(*name, &seen, &why))
    return std::make_unique<MappedView>(std::move(mapping), *name, seen);
  // Not a file to read at all: no second try says otherwise.
  if (!why.empty()) {
    Failed(why);
    return nullptr;
  }
  // No mapping here (a file system without, or every slot of the fault
  // handler taken): read into memory.
  const std::u16string before = last_error_;
  last_error_.clear();
  auto view = FileSystem::ViewFile(path);
  if (view) {
    last_error_ = before;
  } else if (last_error_.empty()) {
    Failed("it could not be read whole");
  }
  return view;
}

CopyRefusal PosixPlatform::ForeseeCopyRefusal(const std::u16string& from,
                                              const std::u16string& to) {
  const auto source = posix::PathBytes(from);
  const auto target = posix::PathBytes(to);
  if (!source || !target) return CopyRefusal::kNone;
  return posix::ForeseeCopyRefusal(*source, *target);
}

std::unique_ptr<File> PosixPlatform::OpenForReading(const std::u16string& path) {
  const auto name = posix::PathBytes(path);
  if (!name) {
    Failed(kNulInName);
    return nullptr;
  }
  struct stat st;
  std::string why;
  const int fd = posix::OpenRegularFile(name->c_str(), &st, &why);
  if (fd < 0) {
    Failed(why);
    return nullptr;
  }
  return std::make_unique<posix::ReadOnlyFile>(fd, static_cast<uint64_t>(st.st_size));
}

}  // namespace kestrel
