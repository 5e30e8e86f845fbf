#include "publish/posix_temp_names.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_file.h"
#include "platform/posix_syscalls.h"

namespace kestrel::posix {

std::string TemporaryName() {
  TempRandom random;
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    // No entropy to be had (a very early boot): the process and the clock
    // make names that differ from run to run, and O_EXCL catches the rest.
    uint64_t seed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                    static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&random));
    for (uint8_t& r : random) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      r = static_cast<uint8_t>(seed >> 56);
    }
  }
  auto name = TemporaryNameFrom(random);
  if (!name) {
    errno = EIO;
    return {};
  }
  return std::move(*name);
}

// Every run holds its hidden file locked for as long as it has a temporary
// name (posix_naming.h), so one whose lock can be had belongs to no live
// run. The owner and the one link keep the sweep to files a run of this
// user made: never another user's file in a shared folder, nor a second
// name of some file. The name keeps it to files Kestrel made.
void SweepAbandoned(int dir, uid_t owner) {
  const int listing = Os().openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    Os().close(listing);
    return;
  }
  while (const struct dirent* e = ::readdir(entries)) {
    if (!IsTemporaryName(e->d_name)) continue;
    auto candidate = [owner](const struct stat& st) {
      return S_ISREG(st.st_mode) && st.st_uid == owner && st.st_nlink == 1;
    };
    // Looked at before it is opened: opening a device can do things.
    const auto seen = Entry(dir, e->d_name);
    if (!seen || !candidate(*seen)) continue;
    Fd fd(Os().openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      0));
    if (fd.get() < 0) continue;
    struct stat held;
    if (Os().fstat(fd.get(), &held) != 0 || !candidate(held) ||
        Os().flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    // Still the file locked: the name may have been given to another since.
    const auto named = Entry(dir, e->d_name);
    if (named && IdentityOf(*named) == IdentityOf(held)) Os().unlinkat(dir, e->d_name, 0);
  }
  ::closedir(entries);
}

}  // namespace kestrel::posix
