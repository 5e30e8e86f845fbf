#include "publish/posix_naming.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/posix_file.h"
#include "platform/posix_syscalls.h"
#include "publish/posix_cleanup.h"
#include "publish/posix_temp_names.h"

namespace kestrel::posix {
namespace {

// Whether an unnamed file can be given a name later: through /proc, which
// a separate mount namespace may lack.
bool Nameable(int fd) {
  struct stat st;
  return Os().fstatat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), &st,
                      AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether `name` in `dir` is still the file `fd`: a sweep that found the
// file before this run locked it may have removed it.
bool StillNamed(int dir, const std::string& name, int fd) {
  struct stat own;
  const auto named = Entry(dir, name);
  return named && Os().fstat(fd, &own) == 0 && IdentityOf(*named) == IdentityOf(own);
}

// Empties a file before its name goes: a full file system may refuse to
// remove a name until the bytes behind it are gone (NTFS). Best effort.
void Empty(int fd) {
  if (Os().ftruncate(fd, 0) != 0) {
  }
}

}  // namespace

bool Lock(int fd) {
  while (Os().flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL;
  }
  return true;
}

int CreateInDirectory(int dir, std::string* temp) {
  int out = Os().openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (out >= 0) {
    // Nobody else can have it yet; locked before it ever has a name.
    if (Nameable(out) && Lock(out)) return out;
    Os().close(out);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    return -1;
  }
  // No unnamed files here (FAT, exFAT, old kernels): a hidden name, which
  // an interruption removes and a sweep knows for Kestrel's.
  SignalsHeld held;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    const std::string name = TemporaryName();
    if (name.empty()) return -1;
    out = Os().openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (out < 0 && errno == EEXIST) continue;
    if (out < 0) return -1;
    ArmCleanup(dir, name);
    const bool locked = Lock(out);
    if (locked && StillNamed(dir, name, out)) {
      *temp = name;
      return out;
    }
    const int error = errno;
    if (!locked) Os().unlinkat(dir, name.c_str(), 0);
    DisarmCleanup();
    Os().close(out);
    if (locked) continue;  // swept before it was locked: another name
    errno = error;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

bool SplitTarget(const std::string& target, std::string* directory, std::string* name) {
  const size_t slash = target.rfind('/');
  *directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  *name = target.substr(slash == std::string::npos ? 0 : slash + 1);
  return !name->empty();
}

Naming::~Naming() { Os().close(dir_); }

bool Naming::Flush() { return Os().fsync(fd_) == 0; }

bool Naming::Link(const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (Os().linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  if (errno != ENOENT) return false;
  // /proc went away since the file was made: the same by descriptor,
  // which needs a privilege.
  return Os().linkat(fd_, "", dir_, name.c_str(), AT_EMPTY_PATH) == 0;
}

bool Naming::LinkHidden() {
  for (int attempt = 0;; ++attempt) {
    const std::string temp = TemporaryName();
    if (temp.empty()) return false;
    if (Link(temp)) {
      temp_ = temp;
      ArmCleanup(dir_, temp_);
      return true;
    }
    if (errno != EEXIST || attempt == kTempNameAttempts) return false;
  }
}

bool Naming::TakeName(bool replace) {
  // Held from the hidden name to the rename, so that the hidden name
  // exists for one step only.
  SignalsHeld held;
  if (temp_.empty()) {
    if (Link(name_)) return true;
    if (errno != EEXIST || !replace || !LinkHidden()) return false;
  }
  if (!replace &&
      Os().renameat2(dir_, temp_.c_str(), dir_, name_.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot be told not to replace: looked at just
    // before instead.
    if (Entry(dir_, name_)) {
      errno = EEXIST;
      return false;
    }
    replace = true;
  }
  if (replace && Os().renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) return false;
  DisarmCleanup();
  temp_.clear();
  return true;
}

Naming::Swap Naming::Exchange() {
  if (temp_.empty() && !LinkHidden()) return Swap::kFailed;
  if (Os().renameat2(dir_, temp_.c_str(), dir_, name_.c_str(), RENAME_EXCHANGE) == 0) {
    // The hidden name now holds the earlier file, which no signal may take
    // before it is known to be what was read.
    DisarmCleanup();
    return Swap::kSwapped;
  }
  return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? Swap::kUnsupported
                                                                   : Swap::kFailed;
}

bool Naming::SwapBack() {
  if (Os().renameat2(dir_, temp_.c_str(), dir_, name_.c_str(), RENAME_EXCHANGE) != 0)
    return false;
  ArmCleanup(dir_, temp_);
  return true;
}

bool Naming::ReturnSwappedOut() {
  if (Os().renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) return false;
  temp_.clear();
  return true;
}

void Naming::DropSwappedOut() {
  // Never emptied first: the earlier file may have other names that keep it.
  Os().unlinkat(dir_, temp_.c_str(), 0);
  temp_.clear();
}

std::string Naming::KeepSwappedOut() {
  for (int attempt = 1; attempt <= kTempNameAttempts; ++attempt) {
    const std::string hidden = TemporaryName();
    if (hidden.empty()) return {};
    const std::string kept =
        name_ + ".kept-" + hidden.substr(kTempPrefixLength, kTempRandomLength);
    if (Os().renameat2(dir_, temp_.c_str(), dir_, kept.c_str(), RENAME_NOREPLACE) == 0) {
      temp_.clear();
      return kept;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

bool Naming::FlushDirectory() { return Os().fsync(dir_) == 0 || errno == EINVAL; }

void Naming::DropTemporary() {
  if (!temp_.empty()) Empty(fd_);
  RemoveTemporary(dir_, &temp_);
}

}  // namespace kestrel::posix
