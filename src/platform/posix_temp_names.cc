#include "platform/posix_temp_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace kestrel::posix {
namespace {

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string TemporaryName() {
  unsigned char random[kTempRandomLength];
  if (::getrandom(random, sizeof random, 0) != sizeof random) {
    const auto seed = static_cast<unsigned long>(::getpid()) ^
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&random));
    for (size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(seed >> (5 * i));
  }
  std::string name = kTempPrefix;
  for (unsigned char r : random) name.push_back(kLetters[r % (sizeof kLetters - 1)]);
  return name;
}

bool IsTemporaryName(const char* name) {
  if (std::strncmp(name, kTempPrefix, kTempPrefixLength) != 0 ||
      std::strlen(name) != kTempNameLength) {
    return false;
  }
  for (const char* c = name + kTempPrefixLength; *c; ++c)
    if (!IsLetterOrDigit(*c)) return false;
  return true;
}

// Every run holds its copy locked for as long as the copy has a temporary
// name (posix_new_copy.cc), so a temporary file whose lock can be had
// belongs to no live run. The owner and the one link keep the sweep to
// files a run of this user made: never another user's file in a shared
// folder, nor a second name of some file that happens to look like one.
void SweepAbandoned(int dir, uid_t owner) {
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    ::close(listing);
    return;
  }
  while (const struct dirent* e = ::readdir(entries)) {
    if (!IsTemporaryName(e->d_name)) continue;
    auto candidate = [owner](const struct stat& st) {
      return S_ISREG(st.st_mode) && st.st_uid == owner && st.st_nlink == 1;
    };
    // Looked at before it is opened: opening a device can do things.
    struct stat seen;
    if (::fstatat(dir, e->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !candidate(seen))
      continue;
    const int fd = ::openat(dir, e->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && candidate(held) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      ::unlinkat(dir, e->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(entries);
}

}  // namespace kestrel::posix
