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
#include "platform/posix_new_copy.h"
#include "platform/posix_path_walk.h"
#include "platform/posix_read_file.h"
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

const ProfileFile& PosixPlatform::Profile(const std::u16string& path) {
  // Asked for on every lookup: compared as bytes, not unit by unit.
  if (!profile_loaded_ || path.size() != profile_path_.size() ||
      std::memcmp(path.data(), profile_path_.data(), path.size() * sizeof(char16_t)) != 0) {
    profile_path_ = path;
    profile_loaded_ = true;
    profile_ = ProfileFile();
    std::string bytes;
    const auto name = posix::PathBytes(path);
    if (name && posix::ReadFileBytes(*name, &bytes)) {
      profile_ = ProfileFile::FromBytes(std::move(bytes));
    }
  }
  return profile_;
}

uint32_t PosixPlatform::ProfileInt(std::u16string_view section, std::u16string_view key,
                                   int32_t default_value, const std::u16string& path) {
  return kestrel::ProfileInt(Profile(path), EscapedBytesAsCp1252(section), key,
                             default_value);
}

std::u16string PosixPlatform::ProfileString(std::u16string_view section,
                                            std::u16string_view key,
                                            std::u16string_view default_value,
                                            size_t buffer_size,
                                            const std::u16string& path) {
  return kestrel::ProfileString(Profile(path), EscapedBytesAsCp1252(section), key,
                                default_value, buffer_size);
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
