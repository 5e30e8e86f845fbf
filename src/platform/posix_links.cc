// Where a link leads, for reports that name the file a user should edit.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform_posix.h"
#include "platform/posix_file.h"
#include "platform/posix_syscalls.h"
#include "text/text.h"

namespace kestrel {

std::optional<std::u16string> PosixSystem::LinkTarget(const std::u16string& path) {
  const auto bytes = posix::PathBytes(path);
  if (!bytes) return std::nullopt;
  const std::string& name = *bytes;
  struct stat st;
  if (posix::Os().fstatat(AT_FDCWD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  if (char* resolved = ::realpath(name.c_str(), nullptr)) {
    const std::string target(resolved);
    ::free(resolved);
    return DecodeUtf8Escaped(target);
  }
  // It leads nowhere: what it says, from the link's own directory.
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
  if (n <= 0) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  const size_t slash = name.rfind('/');
  if (target[0] != '/' && slash != std::string::npos) target = name.substr(0, slash + 1) + target;
  return DecodeUtf8Escaped(target);
}

}  // namespace kestrel
