#include "platform/platform_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/posix_file.h"
#include "platform/posix_mapped_file.h"
#include "platform/posix_syscalls.h"
#include "text/text.h"

namespace kestrel {
namespace {

using posix::kNulInName;

std::optional<std::string> RealExecutable(const std::string& path) {
  struct stat st;
  if (posix::Os().fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode) ||
      ::access(path.c_str(), X_OK) != 0)
    return std::nullopt;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string result = real;
  ::free(real);
  return result;
}

// The real path (links resolved) of the executable a command word names:
// a word with a slash is taken from the working directory, any other is
// looked for along PATH. nullopt when none is found.
std::optional<std::string> FindExecutable(const char* word) {
  if (!word || !*word) return std::nullopt;
  const std::string name = word;
  if (name.find('/') != std::string::npos) return RealExecutable(name);
  // An empty entry, as a shell reads it, is the working directory.
  const char* path = ::getenv("PATH");
  const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t colon = std::min(dirs.find(':', at), dirs.size());
    const std::string dir = dirs.substr(at, colon - at);
    if (const auto found = RealExecutable((dir.empty() ? "." : dir) + "/" + name)) return found;
    at = colon + 1;
  }
  return std::nullopt;
}

}  // namespace

PosixSystem::PosixSystem() {
  out_is_terminal_ = ::isatty(1) == 1;
  ::signal(SIGXFSZ, SIG_IGN);
}

PosixSystem::~PosixSystem() { Flush(); }

void PosixSystem::Failed(const std::string& why) { last_error_ = DecodeUtf8Escaped(why); }

std::u16string PosixSystem::ExecutablePath(bool* too_long) {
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
    if (const auto path = FindExecutable(word)) return DecodeUtf8Escaped(*path);
  }
  return {};
}

bool PosixSystem::Exists(const std::u16string& path) {
  const auto name = posix::PathBytes(path);
  struct stat st;
  return name && posix::Os().fstatat(AT_FDCWD, name->c_str(), &st, 0) == 0;
}

std::optional<std::u16string> PosixSystem::FullPath(const std::u16string& path) {
  const auto name = posix::PathBytes(path);
  if (!name || name->empty()) return std::nullopt;
  if ((*name)[0] == '/') return path;
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return std::nullopt;
  std::string full = posix::Join(cwd, *name);
  ::free(cwd);
  return DecodeUtf8Escaped(full);
}

bool PosixSystem::SameFile(const std::u16string& a, const std::u16string& b) {
  const auto first = posix::PathBytes(a), second = posix::PathBytes(b);
  struct stat x, y;
  return first && second && posix::Os().fstatat(AT_FDCWD, first->c_str(), &x, 0) == 0 &&
         posix::Os().fstatat(AT_FDCWD, second->c_str(), &y, 0) == 0 &&
         posix::IdentityOf(x) == posix::IdentityOf(y);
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

std::unique_ptr<FileView> PosixSystem::ViewFile(const std::u16string& path) {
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

std::unique_ptr<File> PosixSystem::OpenForReading(const std::u16string& path) {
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
