#include "platform/platform_posix.h"

#include <errno.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/posix_cleanup.h"
#include "platform/posix_file.h"
#include "platform/posix_mapped_file.h"
#include "platform/posix_new_copy.h"
#include "platform/posix_path_walk.h"
#include "text/text.h"

namespace kestrel {

PosixPlatform::PosixPlatform() {
  out_is_terminal_ = ::isatty(1) == 1;
  ::signal(SIGXFSZ, SIG_IGN);
  posix::InstallCleanupHandlers();
}

PosixPlatform::~PosixPlatform() { Flush(); }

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
  return name && ::stat(name->c_str(), &st) == 0;
}

std::unique_ptr<NewCopy> PosixPlatform::CopyToNew(const std::u16string& from,
                                                  const std::u16string& to) {
  const auto source = posix::PathBytes(from);
  const auto target = posix::PathBytes(to);
  if (!source || !target) return nullptr;
  return posix::CopyToNew(*source, *target);
}

std::unique_ptr<NewVersion> PosixPlatform::BeginNewVersion(const std::u16string& path,
                                                           NewVersionError* error) {
  const auto name = posix::PathBytes(path);
  if (!name) {
    *error = NewVersionError::kUnreadable;
    return nullptr;
  }
  return posix::BeginNewVersion(*name, error);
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
  bool Changed() override {
    struct stat now;
    return mapping_->Torn() || ::stat(path_.c_str(), &now) != 0 ||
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
  if (!name) return nullptr;
  struct stat seen;
  if (auto mapping = posix::MappedFile::Map(*name, &seen))
    return std::make_unique<MappedView>(std::move(mapping), *name, seen);
  // No mapping here (a file system without, or every slot of the fault
  // handler taken): read into memory.
  return FileSystem::ViewFile(path);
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
  if (!name) return nullptr;
  struct stat st;
  const int fd = posix::OpenRegularFile(name->c_str(), &st);
  if (fd < 0) return nullptr;
  return std::make_unique<posix::ReadOnlyFile>(fd, static_cast<uint64_t>(st.st_size));
}

}  // namespace kestrel
