// The life of a file's next version, from BeginNewVersion to Publish or its
// destruction:
//
//   locked    the file at the name opened and locked (flock) for as long as
//             the version lives, so that runs editing it take turns; a run
//             that waited and finds the name replaced meanwhile locks the
//             file now there instead. A name that holds nothing yet has
//             nothing to lock: two runs that both create it race, and the
//             second finds the name taken (below)
//   held      its size and times taken, not its bytes: they are read
//             from the locked descriptor, a piece at a time, in passes
//             (platform.h), whose first whole one is the version read. A
//             file that is read-only, or has other names (unless they may
//             be split), is refused here, with nothing written
//   created   as a copy is (posix_new_copy.cc): unnamed, or hidden; empty,
//             with the earlier file's owner and mode
//   written   by the program, through the same descriptor
//   flushed   as a copy is
//   checked   every pass read the version read, and the name still holds
//             it (its inode, size and times; where times are whole
//             seconds, the SHA-256 of its bytes), or still nothing
//   named     where there was nothing: linked or renamed to the name only
//             while nothing is there (RENAME_NOREPLACE). Over the version
//             read: swapped with it in one step (RENAME_EXCHANGE), and what
//             the swap took from the name is checked once more to be the
//             very file read with the version read's bytes (their
//             SHA-256); when it is not (an edit saved since the check), it
//             is swapped back and the new version goes; where it cannot go
//             back, it is renamed to NAME.kept-LETTERS, out of the sweep's
//             way. Else the version read goes. Where the file system cannot
//             swap (FUSE drivers), a rename over the name right after the
//             check, and an edit saved between the two is lost. Then fsync
//             of the directory: when that fails, the new version is at the
//             name but not yet durable (kNotFlushed)
//
//   removed   any step before the name fails, or the version is destroyed
//             unpublished: its hidden name goes, never the name itself
//
// Killed outright, a run leaves what a killed copy leaves, never at the
// name: at most its hidden file, which the next run's sweep removes. Once
// swapped, before the version read goes, that hidden name holds what the
// swap took from the name, and the sweep removes it the same way: the
// version read, which the new version carries on; only an edit saved in
// the one step between the check and the swap would be lost with it.
#include "publish/posix_new_version.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "platform/posix_file.h"
#include "platform/posix_syscalls.h"
#include "platform/sha256.h"
#include "publish/posix_cleanup.h"
#include "publish/posix_naming.h"
#include "publish/posix_temp_names.h"
#include "text/text.h"

namespace kestrel::posix {
namespace {

// How often a run that waited for the lock finds the name replaced before
// it takes the file to be changing under it.
constexpr int kLockAttempts = 1000;

// Why a file may not be written, in the system's words or Kestrel's;
// nullopt when it may.
std::optional<std::string> WhyReadOnly(int dir, const std::string& name, const struct stat& st) {
  // A mode without any write permission says read-only even to root, who
  // could write it anyway.
  if ((st.st_mode & 0222) == 0) {
    char mode[64];
    std::snprintf(mode, sizeof mode, "its mode %04o lets no one write it",
                  static_cast<unsigned>(st.st_mode & 07777));
    return mode;
  }
  if (Os().faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0) return ErrorText(errno);
  return std::nullopt;
}

// The SHA-256 of the first `size` bytes of `fd`, read a piece at a time;
// nullopt when it holds fewer or a read fails.
std::optional<Sha256Digest> DigestOf(int fd, uint64_t size) {
  // The descriptor read through File, and left open.
  class Borrowed : public File {
   public:
    Borrowed(int fd, uint64_t size) : fd_(fd), size_(size) {}
    size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
      return ReadFully(fd_, data, size, offset);
    }
    bool WriteAt(uint64_t, const uint8_t*, size_t) override { return false; }
    uint64_t Size() const override { return size_; }

   private:
    int fd_;
    uint64_t size_;
  } file(fd, size);
  return Sha256OfFile(file, NewVersion::kEarlierPiece);
}

// The size of the file `version` describes; nullopt when there is none.
std::optional<uint64_t> SizeOf(const std::optional<struct stat>& version) {
  if (!version) return std::nullopt;
  return static_cast<uint64_t>(version->st_size);
}

// A file's next version, open from the moment it is created until it has
// the file's name.
class PosixNewVersion : public NewVersion {
 public:
  PosixNewVersion(std::unique_ptr<PosixFile> file, int dir, std::string name,
                  std::string temp, std::optional<struct stat> version, int held,
                  std::string not_kept)
      : NewVersion(std::move(file), SizeOf(version)),
        file_(static_cast<PosixFile&>(this->file())),
        naming_(file_.fd(), dir, std::move(name), std::move(temp)),
        version_(version),
        held_(held),
        not_kept_(std::move(not_kept)) {}

  // Unpublished, only the new version goes: the name was never touched.
  ~PosixNewVersion() override {
    if (published_) return;
    SignalsHeld held;
    naming_.DropTemporary();
  }

  Published Publish() override {
    if (!naming_.Flush()) return Failed();
    // What the checks compare the name with, read now if no pass was made;
    // a file cut short meanwhile has none.
    if (version_ && !VersionRead() && ReadAsBegun()) return Published::kFailed;
    if (!ReadAsBegun() || !NameUnchanged()) return Published::kNameChanged;
    if (!version_) {
      if (!naming_.TakeName(/*replace=*/false))
        return errno == EEXIST ? Published::kNameChanged : Failed();
    } else if (const auto outcome = Replace()) {
      return *outcome;
    }
    published_ = true;
    if (!naming_.FlushDirectory()) {
      why_ = ErrorText(errno);
      return Published::kNotFlushed;
    }
    return Published::kDone;
  }

  std::u16string NotKept() const override { return DecodeUtf8Escaped(not_kept_); }

  std::u16string LastError() const override {
    if (!why_.empty()) return DecodeUtf8Escaped(why_);
    if (file_.write_error() != 0) return DecodeUtf8Escaped(ErrorText(file_.write_error()));
    return read_error();
  }

 protected:
  bool ReadHeld(uint64_t at, uint8_t* data, size_t size, size_t* got,
                std::u16string* why) override {
    // ReadFully stops short at the end of the file, and on an error with
    // errno set.
    errno = 0;
    *got = ReadFully(held_.get(), data, size, at);
    if (*got == size || errno == 0 || errno == EINTR) return true;
    *why = DecodeUtf8Escaped(ErrorText(errno));
    return false;
  }

 private:
  Published Failed() {
    why_ = ErrorText(errno);
    return Published::kFailed;
  }

  // Puts the new version in the place of the version read; nullopt when it
  // is there, else how Publish ends.
  std::optional<Published> Replace() {
    SignalsHeld held;
    switch (naming_.Exchange()) {
      case Naming::Swap::kUnsupported:
        if (!naming_.TakeName(/*replace=*/true)) return Failed();
        return std::nullopt;
      case Naming::Swap::kFailed:
        return Failed();
      case Naming::Swap::kSwapped:
        break;
    }
    if (SwappedOutIsVersionRead()) {
      naming_.DropSwappedOut();
      return std::nullopt;
    }
    // An edit was saved between the check and the swap: it goes back to
    // the name, and the new version goes; by a second swap, or else by a
    // rename of the edit over the new version.
    if (naming_.SwapBack()) {
      naming_.DropTemporary();
      return Published::kNameChanged;
    }
    if (naming_.ReturnSwappedOut()) return Published::kNameChanged;
    // Neither: the name keeps the new version, and the edit a name of its
    // own; under its hidden name the next run's sweep would take it.
    why_ = ErrorText(errno) + "; it is ";
    const std::string hidden = naming_.temp();
    const std::string kept = naming_.KeepSwappedOut();
    why_ += kept.empty() ? "under the hidden name " + hidden +
                               ", which the next run in its folder removes: copy it elsewhere first"
                         : "kept beside it as " + kept;
    published_ = true;
    return Published::kEditSetAside;
  }

  // Whether the name still holds the version that was read, or still
  // nothing. Where times are whole seconds a write within the second of
  // the last one leaves them as they were: the bytes are compared too, by
  // their SHA-256.
  bool NameUnchanged() {
    const auto now = Entry(naming_.dir(), naming_.name());
    if (!version_) return !now;
    if (!now || !SameVersion(*version_, *now)) return false;
    if (!CoarseTimes(*version_)) return true;
    Fd in(Os().openat(naming_.dir(), naming_.name().c_str(),
                      O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0));
    return in.get() >= 0 &&
           DigestOf(in.get(), static_cast<uint64_t>(version_->st_size)) == *VersionRead();
  }

  // After a swap the hidden name holds what the name held: the very file
  // that was read (its change time moved with the swap), still with the
  // version read's bytes, or an edit saved since the check.
  bool SwappedOutIsVersionRead() {
    const auto out = Entry(naming_.dir(), naming_.temp());
    struct stat now;
    return out && IdentityOf(*out) == IdentityOf(*version_) && Os().fstat(held_.get(), &now) == 0 &&
           now.st_size == version_->st_size && now.st_mtim.tv_sec == version_->st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == version_->st_mtim.tv_nsec &&
           DigestOf(held_.get(), static_cast<uint64_t>(now.st_size)) == *VersionRead();
  }

  PosixFile& file_;
  Naming naming_;
  std::optional<struct stat> version_;  // of the file read; nullopt: there was none
  Fd held_;                             // the file read, locked; -1 when none
  std::string why_;
  bool published_ = false;
  std::string not_kept_;
};

// Gives the new version `out` the earlier file's owner and group; what it
// could not give, and why. Only root may give a file away; the group
// alone, any group this user is in.
std::string GiveOwner(int out, const struct stat& version, const struct stat* own) {
  if (Os().fchown(out, version.st_uid, version.st_gid) == 0) return {};
  const std::string why = ErrorText(errno);
  const bool group = Os().fchown(out, static_cast<uid_t>(-1), version.st_gid) == 0;
  const bool owner = own && own->st_uid == version.st_uid;
  if (owner && group) return {};
  return std::string(owner ? "its group" : group ? "its owner" : "its owner and group") + " (" +
         why + ")";
}

// The file `path` names: a link is followed, so that the file it leads to
// is replaced in its own directory and the link stays a link. False, with
// `*why` set, when the link leads nowhere.
bool FollowLink(const std::string& path, std::string* target, std::string* why) {
  *target = path;
  struct stat seen;
  if (Os().fstatat(AT_FDCWD, path.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(seen.st_mode)) {
    return true;
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    *why = ErrorText(errno);
    return false;
  }
  *target = real;
  ::free(real);
  return true;
}

// What the name held when the version began: nothing, or the file, locked
// and held open.
struct VersionHeld {
  std::optional<struct stat> version;
  Fd held;
};

// The steps "locked" and "held" above, on `name` in `dir`. False, with
// `*error` and `*why` set, when the file there may not be replaced.
bool LockAndHold(int dir, const std::string& name, OtherNames other_names, VersionHeld* read,
                 NewVersionError* error, std::string* why) {
  for (int attempt = 0;; ++attempt) {
    Fd in(Os().openat(dir, name.c_str(),
                      O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0));
    if (in.get() < 0) {
      if (errno == ENOENT) return true;
      *why = ErrorText(errno);
      return false;
    }
    struct stat st;
    if (Os().fstat(in.get(), &st) != 0) {
      *why = ErrorText(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *why = S_ISDIR(st.st_mode) ? ErrorText(EISDIR) : kNotRegular;
      return false;
    }
    if (!Lock(in.get())) {
      *why = ErrorText(errno);
      return false;
    }
    // Another run may have replaced the file while this one waited: then
    // the file now at the name is the one to wait for.
    const auto named = Entry(dir, name);
    if (!named || IdentityOf(*named) != IdentityOf(st)) {
      if (attempt < kLockAttempts) continue;
      *why = "the file was replaced each time it was locked";
      *error = NewVersionError::kInUse;
      return false;
    }
    if (Os().fstat(in.get(), &st) != 0) {
      *why = ErrorText(errno);
      return false;
    }
    if (const auto read_only = WhyReadOnly(dir, name, st)) {
      *why = *read_only;
      *error = NewVersionError::kReadOnly;
      return false;
    }
    if (st.st_nlink > 1 && other_names == OtherNames::kRefuse) {
      *why = "the file has " + std::to_string(st.st_nlink) + " names";
      *error = NewVersionError::kHardLinked;
      return false;
    }
    read->version = st;
    read->held.reset(in.release());
    return true;
  }
}

}  // namespace

std::unique_ptr<NewVersion> BeginNewVersion(const std::string& path, OtherNames other_names,
                                            NewVersionError* error, std::string* why) {
  *error = NewVersionError::kUnreadable;
  why->clear();
  std::string target, directory, name;
  if (!FollowLink(path, &target, why)) return nullptr;
  if (!SplitTarget(target, &directory, &name)) {
    *why = ErrorText(EISDIR);
    return nullptr;
  }
  Fd dir(Os().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.get() < 0) {
    *why = ErrorText(errno);
    *error = NewVersionError::kCannotCreate;
    return nullptr;
  }
  VersionHeld read;
  if (!LockAndHold(dir.get(), name, other_names, &read, error, why)) return nullptr;

  std::string temp;
  const int out = CreateInDirectory(dir.get(), &temp);
  if (out < 0) {
    *why = ErrorText(errno);
    *error = NewVersionError::kCannotCreate;
    return nullptr;
  }
  auto file = std::make_unique<PosixFile>(out, 0);
  struct stat own;
  const bool owned = Os().fstat(out, &own) == 0;
  if (owned) SweepAbandoned(dir.get(), own.st_uid);
  // The earlier file's owner and group, where this user may give them, and
  // its mode; a new file gets what the umask leaves of rw-rw-rw-.
  std::string not_kept;
  if (read.version) {
    not_kept = GiveOwner(out, *read.version, owned ? &own : nullptr);
    Os().fchmod(out, read.version->st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    Os().fchmod(out, 0666 & ~mask);
  }
  *error = NewVersionError::kNone;
  return std::make_unique<PosixNewVersion>(std::move(file), dir.release(), name, temp,
                                           read.version, read.held.release(),
                                           std::move(not_kept));
}

}  // namespace kestrel::posix
