// The life of a copy, from CopyToNew to Publish or its destruction:
//
//   created   an unnamed file in the output's directory (O_TMPFILE), or,
//             where the file system has none, a fresh hidden name
//             ".kestrel-XXXXXX" made with O_EXCL and recorded for the
//             signal handler
//   locked    flock at once; a hidden name is then checked to still be
//             this file, since another run's sweep may have taken it in
//             between, and a fresh one is made if not. From here on no
//             sweep touches it. Then this run sweeps what killed runs left.
//   written   the input copied in the kernel and checked unchanged: by its
//             times, and where they have no sub-second part (FAT, exFAT)
//             by reading both back. CopyToNew returns; the run patches the
//             copy through the same descriptor
//   flushed   fsync of the copy (Publish)
//   named     linkat of the unnamed file, or renameat of the hidden name,
//             over the output name in one step; then fsync of the directory
//
//   removed   any step fails, or the copy is destroyed unpublished: the
//             hidden name goes; after CopyToNew, the output name goes too
//             while it holds what it held when the run began (the run was
//             to replace that) or this copy, and never another run's result
//
// A file's next version (BeginNewVersion, for a database a program edits)
// lives the same life, with three differences: it is created empty, after
// the file at the name was read whole (a link there is followed to the
// file it leads to); before it is named, the name is checked to still hold
// the version that was read, or still nothing, and when there was nothing
// it is named only where nothing has appeared meanwhile; and when removed,
// only its hidden name goes, never the name itself.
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
#include <cstring>
#include <optional>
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

// A copy is compared with its input this much at a time, on the stack.
constexpr size_t kCompareChunk = size_t{64} << 10;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A file as its directory entries know it.
struct Identity {
  dev_t dev;
  ino_t ino;
  bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// What the name `name` in `dir` is, itself and not what a link there
// points to; nullopt when nothing is there.
std::optional<struct stat> Entry(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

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

// Reads up to `size` bytes at `at`; how many were read.
size_t ReadFully(int fd, uint8_t* data, size_t size, uint64_t at) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Whether the first `size` bytes of `a` and `b` are the same.
bool SameBytes(int a, int b, uint64_t size) {
  uint8_t left[kCompareChunk], right[kCompareChunk];
  for (uint64_t at = 0; at < size;) {
    const auto want = static_cast<size_t>(size - at < kCompareChunk ? size - at : kCompareChunk);
    if (ReadFully(a, left, want, at) != want || ReadFully(b, right, want, at) != want ||
        std::memcmp(left, right, want) != 0) {
      return false;
    }
    at += want;
  }
  return true;
}

// Times in whole seconds (FAT, exFAT, where a change time is the
// modification time): a write within the same second as the last one, or
// one whose time was put back, leaves them as they were.
bool CoarseTimes(const struct stat& st) {
  return st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
}

// Empties the copy before its name goes: a full file system may refuse to
// remove a name until the bytes behind it are gone (NTFS). Best effort.
void Empty(int fd) {
  if (::ftruncate(fd, 0) != 0) {
  }
}

// Locks a copy just made under the hidden `name`. False when another run's
// sweep took the name first: it holds the lock, or the name is gone.
bool LockUnderName(int dir, const std::string& name, int fd) {
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  // A file system without locks (ENOLCK) lets no sweep take it either: a
  // sweep removes only what it could lock.
  if (locked != 0 && errno == EWOULDBLOCK) return false;
  struct stat held;
  const auto named = Entry(dir, name);
  return ::fstat(fd, &held) == 0 && named && IdentityOf(*named) == IdentityOf(held);
}

// Whether an unnamed file can be given a name later: through /proc, which
// a separate mount namespace may lack.
bool Nameable(int fd) {
  struct stat st;
  return ::lstat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &st) == 0;
}

// Creates the copy, locked: unnamed where it can be, else under a hidden
// name kept in `*temp`. -1 when no file can be made there.
int CreateCopy(int dir, std::string* temp) {
  int out = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (out >= 0) {
    if (Nameable(out)) {
      // Nobody else can have it yet; locked before it ever has a name.
      while (::flock(out, LOCK_EX) != 0 && errno == EINTR) {
      }
      return out;
    }
    ::close(out);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    return -1;
  }
  // No unnamed files here (FAT, exFAT, old kernels): a hidden name that an
  // interruption removes.
  SignalsHeld held;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    const std::string name = TemporaryName();
    out = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600);
    if (out < 0 && errno == EEXIST) continue;
    if (out < 0) return -1;
    ArmCleanup(dir, name);
    if (LockUnderName(dir, name, out)) {
      *temp = name;
      return out;
    }
    // Swept away before it was locked: the sweep that took it removes it.
    DisarmCleanup();
    ::close(out);
  }
  errno = EEXIST;
  return -1;
}

// The directory and the name of `target`.
bool SplitTarget(const std::string& target, std::string* directory, std::string* name) {
  const size_t slash = target.rfind('/');
  *directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  *name = target.substr(slash == std::string::npos ? 0 : slash + 1);
  return !name->empty();
}

// The refusals that need nothing written to be seen.
CopyRefusal SeenRefusal(const std::string& source, const std::string& directory, int dir,
                        const std::string& name) {
  // A directory at the name stays; and when the input is reached through
  // the name (a link to its own _Fixed name), replacing the name would lose
  // the input itself.
  const auto existing = Entry(dir, name);
  if (existing && S_ISDIR(existing->st_mode)) return CopyRefusal::kDirectoryAtName;
  char* real_directory = ::realpath(directory.c_str(), nullptr);
  if (!real_directory) return CopyRefusal::kFolderNotWritable;
  const std::string entry = Join(real_directory, name);
  ::free(real_directory);
  if (ResolvesThrough(source, entry)) return CopyRefusal::kReachedThroughName;
  return CopyRefusal::kNone;
}

// How a file that CreateCopy made gets its name: the step a copy and a new
// version share. Holds the directory open; the file's descriptor belongs
// to whoever reads and writes it.
class Naming {
 public:
  Naming(int fd, int dir, std::string name, std::string temp)
      : fd_(fd), dir_(dir), name_(std::move(name)), temp_(std::move(temp)) {}
  ~Naming() { ::close(dir_); }
  Naming(const Naming&) = delete;
  Naming& operator=(const Naming&) = delete;

  int fd() const { return fd_; }
  int dir() const { return dir_; }
  const std::string& name() const { return name_; }

  // Gives the file its name in one step: a rename of the temporary name,
  // or a link of the unnamed file, straight to the name when nothing is
  // there and through a temporary name over what is. With `replace`
  // false, what is there stays and the step fails with EEXIST.
  bool TakeName(bool replace) {
    // Held from the temporary name to the rename, so that the hidden name
    // exists for one step only.
    SignalsHeld held;
    if (temp_.empty()) {
      if (Link(name_)) return true;
      if (errno != EEXIST || !replace) return false;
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
    if (!replace && ::renameat2(dir_, temp_.c_str(), dir_, name_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return false;
      // A file system that cannot be told not to replace: looked at just
      // before instead.
      if (Entry(dir_, name_)) {
        errno = EEXIST;
        return false;
      }
      replace = true;
    }
    if (replace && ::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) return false;
    DisarmCleanup();
    temp_.clear();
    return true;
  }

  // The new name is durable only once its directory is; a file system
  // that cannot flush a directory says EINVAL and keeps names in order by
  // itself.
  bool FlushDirectory() { return ::fsync(dir_) == 0 || errno == EINVAL; }

  // Removes the temporary name, when the file has one, emptied first.
  // Called with the signals held.
  void DropTemporary() {
    if (!temp_.empty()) Empty(fd_);
    RemoveTemporary(dir_, &temp_);
  }

 private:
  // Links the unnamed file in as `name`; fails with EEXIST when taken.
  bool Link(const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != ENOENT) return false;
    // /proc went away since the copy was made: the same by descriptor,
    // which needs a privilege.
    return ::linkat(fd_, "", dir_, name.c_str(), AT_EMPTY_PATH) == 0;
  }

  int fd_;
  int dir_;
  std::string name_;
  std::string temp_;  // the file's temporary name, when it has one
};

// The copy, open from the moment it is created until it has its name.
class PosixNewCopy : public NewCopy {
 public:
  PosixNewCopy(int fd, uint64_t size, int dir, std::string name, std::string temp,
               std::optional<Identity> earlier)
      : NewCopy(std::make_unique<PosixFile>(fd, size)),
        naming_(fd, dir, std::move(name), std::move(temp)), earlier_(earlier) {}

  ~PosixNewCopy() override {
    if (!published_) Discard();
  }

  bool Publish() override {
    if (::fsync(naming_.fd()) != 0 || !naming_.TakeName(/*replace=*/true) ||
        !naming_.FlushDirectory()) {
      return false;
    }
    published_ = true;
    return true;
  }

 private:
  // The run could not finish: neither this copy nor the earlier one stays
  // under the name. A result another run published there meanwhile stays,
  // and unlinkat never removes a directory.
  void Discard() {
    SignalsHeld held;
    naming_.DropTemporary();
    struct stat own;
    const auto now = Entry(naming_.dir(), naming_.name());
    if (now && ((::fstat(naming_.fd(), &own) == 0 && IdentityOf(*now) == IdentityOf(own)) ||
                (earlier_ && IdentityOf(*now) == *earlier_))) {
      ::unlinkat(naming_.dir(), naming_.name().c_str(), 0);
    }
  }

  Naming naming_;
  std::optional<Identity> earlier_;  // what the name held when the run began
  bool published_ = false;
};

// Reads `size` bytes of `fd` into `*bytes`; false when it holds fewer.
bool ReadWhole(int fd, uint64_t size, std::string* bytes) {
  bytes->assign(static_cast<size_t>(size), '\0');
  return ReadFully(fd, reinterpret_cast<uint8_t*>(bytes->data()), bytes->size(), 0) ==
         bytes->size();
}

// A file's next version, open from the moment it is created until it has
// the file's name.
class PosixNewVersion : public NewVersion {
 public:
  PosixNewVersion(int fd, int dir, std::string name, std::string temp,
                  std::optional<std::string> earlier, std::optional<struct stat> version)
      : NewVersion(std::make_unique<PosixFile>(fd, 0), std::move(earlier)),
        naming_(fd, dir, std::move(name), std::move(temp)), version_(version) {}

  // Unpublished, only the new version goes: the name was never touched.
  ~PosixNewVersion() override {
    if (published_) return;
    SignalsHeld held;
    naming_.DropTemporary();
  }

  Published Publish() override {
    if (::fsync(naming_.fd()) != 0) return Published::kFailed;
    if (!NameUnchanged()) return Published::kNameChanged;
    if (!naming_.TakeName(/*replace=*/version_.has_value()))
      return !version_ && errno == EEXIST ? Published::kNameChanged : Published::kFailed;
    if (!naming_.FlushDirectory()) return Published::kFailed;
    published_ = true;
    return Published::kDone;
  }

 private:
  // Whether the name still holds the version that was read, or still
  // nothing. Where times are whole seconds a write within the second of
  // the last one leaves them as they were: the bytes are compared too.
  bool NameUnchanged() const {
    const auto now = Entry(naming_.dir(), naming_.name());
    if (!version_) return !now;
    if (!now || !SameVersion(*version_, *now)) return false;
    if (!CoarseTimes(*version_)) return true;
    Fd in(::openat(naming_.dir(), naming_.name().c_str(),
                   O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    std::string bytes;
    return in.get() >= 0 && ReadWhole(in.get(), static_cast<uint64_t>(version_->st_size), &bytes) &&
           bytes == *earlier();
  }

  Naming naming_;
  std::optional<struct stat> version_;  // of the file read; nullopt: there was none
  bool published_ = false;
};

}  // namespace

std::unique_ptr<NewCopy> CopyToNew(const std::string& source, const std::string& target) {
  std::string directory, name;
  if (!SplitTarget(target, &directory, &name)) return nullptr;
  struct stat before;
  Fd in(OpenRegularFile(source.c_str(), &before));
  if (in.get() < 0) return nullptr;
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || SeenRefusal(source, directory, dir.get(), name) != CopyRefusal::kNone)
    return nullptr;
  std::optional<Identity> earlier;
  if (const auto existing = Entry(dir.get(), name)) earlier = IdentityOf(*existing);

  std::string temp;
  Fd out(CreateCopy(dir.get(), &temp));
  if (out.get() < 0) return nullptr;
  struct stat own;
  if (::fstat(out.get(), &own) == 0) SweepAbandoned(dir.get(), own.st_uid);
  // Writable even when the input is read-only, where the file system lets
  // the mode be set: a stick mounted for everyone, or FAT without modes,
  // refuses, and the copy keeps the mode it was given, complete all the same.
  ::fchmod(out.get(), (before.st_mode & 0777) | S_IWUSR);
  const auto size = static_cast<uint64_t>(before.st_size);
  struct stat after;
  bool ok = KernelCopy(in.get(), out.get(), size) && ::fstat(in.get(), &after) == 0 &&
            SameVersion(before, after);
  if (ok && CoarseTimes(before)) {
    // The times cannot show a change made while the copy was made: the
    // bytes can.
    ok = SameBytes(in.get(), out.get(), size) && ::fstat(in.get(), &after) == 0 &&
         SameVersion(before, after);
  }
  if (!ok) {
    // Only the copy goes: the name was never touched.
    SignalsHeld held;
    Empty(out.get());
    RemoveTemporary(dir.get(), &temp);
    return nullptr;
  }
  return std::make_unique<PosixNewCopy>(out.release(), size, dir.release(), name, temp,
                                        earlier);
}

CopyRefusal ForeseeCopyRefusal(const std::string& source, const std::string& target) {
  std::string directory, name;
  if (!SplitTarget(target, &directory, &name)) return CopyRefusal::kNone;
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return CopyRefusal::kFolderNotWritable;
  const CopyRefusal seen = SeenRefusal(source, directory, dir.get(), name);
  if (seen != CopyRefusal::kNone) return seen;
  // Creating a file there needs write and search permission on the folder,
  // and a file system mounted for writing.
  if (::faccessat(dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
    return CopyRefusal::kFolderNotWritable;
  return CopyRefusal::kNone;
}

std::unique_ptr<NewVersion> BeginNewVersion(const std::string& path, NewVersionError* error) {
  *error = NewVersionError::kUnreadable;
  // A link is followed: the file it leads to is replaced in its own
  // directory, and the link stays a link.
  std::string target = path;
  struct stat seen;
  if (::lstat(path.c_str(), &seen) == 0 && S_ISLNK(seen.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return nullptr;
    target = real;
    ::free(real);
  }
  std::string directory, name;
  if (!SplitTarget(target, &directory, &name)) return nullptr;
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    *error = NewVersionError::kCannotCreate;
    return nullptr;
  }
  std::optional<std::string> earlier;
  std::optional<struct stat> version;
  Fd in(::openat(dir.get(), name.c_str(),
                 O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (in.get() < 0) {
    if (errno != ENOENT) return nullptr;
  } else {
    struct stat st;
    std::string bytes;
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !ReadWhole(in.get(), static_cast<uint64_t>(st.st_size), &bytes)) {
      return nullptr;
    }
    earlier = std::move(bytes);
    version = st;
  }

  std::string temp;
  Fd out(CreateCopy(dir.get(), &temp));
  if (out.get() < 0) {
    *error = NewVersionError::kCannotCreate;
    return nullptr;
  }
  struct stat own;
  if (::fstat(out.get(), &own) == 0) SweepAbandoned(dir.get(), own.st_uid);
  // The earlier file's owner, where this user may give it, and its mode;
  // a new file gets what the umask leaves of rw-rw-rw-.
  if (version) {
    if (::fchown(out.get(), version->st_uid, version->st_gid) != 0) {
    }
    ::fchmod(out.get(), version->st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(out.get(), 0666 & ~mask);
  }
  *error = NewVersionError::kNone;
  return std::make_unique<PosixNewVersion>(out.release(), dir.release(), name, temp,
                                           std::move(earlier), version);
}

}  // namespace kestrel::posix
