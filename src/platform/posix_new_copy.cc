// The life of a copy, from CopyToNew to Publish or its destruction:
//
//   created   an unnamed file in the output's directory (O_TMPFILE), or,
//             where the file system has none, a hidden ".kestrel-XXXXXX"
//             made with O_EXCL and recorded for the signal handler
//   locked    flock, so that another run's sweep leaves it alone; then
//             that sweep of abandoned hidden files runs here
//   written   the input copied in the kernel and found unchanged by it;
//             CopyToNew returns, and the run patches it through the same
//             descriptor
//   flushed   fsync of the copy (Publish)
//   named     linkat of the unnamed file, or renameat of the hidden name,
//             over the output name in one step; then fsync of the directory
//
//   removed   any step fails, or the copy is destroyed unpublished: the
//             hidden name goes; after CopyToNew, whatever the output name
//             held goes too, since the run meant to replace it
//
// A signal that ends the run removes a hidden name (posix_cleanup.h); a
// run killed outright leaves nothing where files can be unnamed, and
// otherwise one hidden file that the next run's sweep removes.
#include "platform/posix_new_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "platform/posix_cleanup.h"
#include "platform/posix_file.h"
#include "platform/posix_path_walk.h"
#include "platform/posix_temp_names.h"

namespace kestrel::posix {
namespace {

// The kernel copies this much at a time: small enough that an interrupted
// run ends without delay.
constexpr uint64_t kCopyChunk = uint64_t{64} << 20;

// Copies `size` bytes of `in` to `out` in the kernel: copy_file_range where
// the file systems allow it, sendfile otherwise. Asking for no more than
// the file holds keeps a file-size limit at exactly its size from failing.
// False when the input ends early: a torn copy is no copy.
bool KernelCopy(int in, int out, uint64_t size) {
  bool use_sendfile = false;
  while (size > 0) {
    const auto want = static_cast<size_t>(size < kCopyChunk ? size : kCopyChunk);
    ssize_t n;
    if (!use_sendfile) {
      n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                    errno == EOPNOTSUPP)) {
        use_sendfile = true;
        continue;
      }
    } else {
      n = ::sendfile(out, in, nullptr, want);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The copy, open from the moment it is created until it has its name.
class PosixNewCopy : public NewCopy {
 public:
  PosixNewCopy(int fd, uint64_t size, int dir, std::string name, std::string temp)
      : NewCopy(std::make_unique<PosixFile>(fd, size)), fd_(fd), dir_(dir),
        name_(std::move(name)), temp_(std::move(temp)) {}

  ~PosixNewCopy() override {
    if (!published_) Discard();
    ::close(dir_);
  }

  bool Publish() override {
    if (::fsync(fd_) != 0 || !TakeName()) return false;
    // The new name is durable only once its directory is; a file system
    // that cannot flush a directory says EINVAL and keeps names in order
    // by itself.
    if (::fsync(dir_) != 0 && errno != EINVAL) return false;
    published_ = true;
    return true;
  }

 private:
  // Gives the copy its name in one step: a rename of the temporary name,
  // or a link of the unnamed file, straight to the name when nothing is
  // there and through a temporary name over an earlier copy.
  bool TakeName() {
    // Held from the temporary name to the rename, so that the hidden name
    // exists for one step only.
    SignalsHeld held;
    if (temp_.empty()) {
      if (Link(name_)) return true;
      if (errno != EEXIST) return false;
      for (int attempt = 0; temp_.empty(); ++attempt) {
        const std::string temp = TemporaryName();
        if (Link(temp)) {
          temp_ = temp;
          ArmCleanup(dir_, temp_);
        } else if (errno != EEXIST || attempt == kTempNameAttempts) {
          return false;
        }
      }
    }
    if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) return false;
    DisarmCleanup();
    temp_.clear();
    return true;
  }

  // Links the unnamed file in as `name`; fails with EEXIST when taken.
  bool Link(const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != ENOENT) return false;
    // No /proc: the same by descriptor, which needs a privilege.
    return ::linkat(fd_, "", dir_, name.c_str(), AT_EMPTY_PATH) == 0;
  }

  // The run could not finish: neither this copy nor an earlier one stays
  // under the name. unlinkat never removes a directory there.
  void Discard() {
    SignalsHeld held;
    RemoveTemporary(dir_, &temp_);
    ::unlinkat(dir_, name_.c_str(), 0);
  }

  int fd_;  // of the copy; closed with its file
  int dir_;
  std::string name_;
  std::string temp_;  // the copy's temporary name, when it has one
  bool published_ = false;
};

}  // namespace

std::unique_ptr<NewCopy> CopyToNew(const std::string& source, const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty()) return nullptr;

  struct stat before;
  const int in = OpenRegularFile(source.c_str(), &before);
  if (in < 0) return nullptr;
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    ::close(in);
    return nullptr;
  }
  auto fail = [&](int out) -> std::unique_ptr<NewCopy> {
    if (out >= 0) ::close(out);
    ::close(dir);
    ::close(in);
    return nullptr;
  };
  // A directory at the name stays; and when the input is reached through
  // the name (a link to its own _Fixed name), replacing the name would lose
  // the input itself.
  struct stat existing;
  if (::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(existing.st_mode)) {
    return fail(-1);
  }
  char* real_directory = ::realpath(directory.c_str(), nullptr);
  if (!real_directory) return fail(-1);
  const std::string entry = Join(real_directory, name);
  ::free(real_directory);
  if (ResolvesThrough(source, entry)) return fail(-1);

  std::string temp;
  int out = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (out < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ||
                  errno == ENOENT)) {
    // No unnamed files here (FAT, exFAT, old kernels): a hidden name that
    // an interruption removes.
    SignalsHeld held;
    for (int attempt = 0; out < 0 && attempt < kTempNameAttempts; ++attempt) {
      temp = TemporaryName();
      out = ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600);
      if (out < 0 && errno != EEXIST) break;
    }
    if (out >= 0) ArmCleanup(dir, temp);
  }
  if (out < 0) return fail(-1);
  // A file system without locks (ENOLCK) lets no sweep take the copy either:
  // the sweep removes only what it could lock.
  while (::flock(out, LOCK_EX) != 0 && errno == EINTR) {
  }
  SweepAbandoned(dir);
  // The copy is writable even when the input is read-only.
  struct stat after;
  const bool ok = ::fchmod(out, (before.st_mode & 0777) | S_IWUSR) == 0 &&
                  KernelCopy(in, out, static_cast<uint64_t>(before.st_size)) &&
                  ::fstat(in, &after) == 0 && SameVersion(before, after);
  if (!ok) {
    // Only the copy goes: the name was never touched.
    SignalsHeld held;
    RemoveTemporary(dir, &temp);
    return fail(out);
  }
  ::close(in);
  return std::make_unique<PosixNewCopy>(out, static_cast<uint64_t>(before.st_size), dir,
                                        name, temp);
}

}  // namespace kestrel::posix
