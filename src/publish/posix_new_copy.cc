// The life of a copy, from CopyToNew to Publish or its destruction:
//
//   created   an unnamed file in the output's directory (O_TMPFILE), or,
//             where the file system has none, a fresh hidden name
//             ".kestrel-<16 letters><8 letters of proof>.tmp" made with
//             O_EXCL and recorded for the signal handler (posix_naming.h)
//   locked    flock at once: before the file has a name, or right after a
//             hidden one is made, then the name is seen to be still the
//             file's (a sweep may have taken it in between: another name
//             then). No sweep removes a locked file. Then this run sweeps
//             what killed runs left
//   written   the input copied in the kernel and checked unchanged: by its
//             times, and where they have no sub-second part (FAT, exFAT) by
//             reading both back. CopyToNew returns; the run patches the copy
//             through the same descriptor
//   flushed   fsync of the copy (Publish)
//   named     linkat of the unnamed file, or renameat of the hidden name,
//             over the output name in one step (over an earlier file an
//             unnamed one is linked to a hidden name first); then fsync of
//             the directory
//
//   removed   any step fails, or the copy is destroyed unpublished: the
//             hidden name goes; after CopyToNew, the output name goes too
//             as discard_policy.h says
//
// A signal that ends the run removes a hidden name (posix_cleanup.h). A run
// killed outright leaves at most its hidden file, whose name proves it
// Kestrel's (publish/temp_name.h) at every step: the next run's sweep in
// that directory removes it.
#include "publish/posix_new_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/posix_file.h"
#include "platform/posix_syscalls.h"
#include "publish/discard_policy.h"
#include "publish/posix_cleanup.h"
#include "publish/posix_naming.h"
#include "publish/posix_path_walk.h"
#include "publish/posix_temp_names.h"

namespace kestrel::posix {
namespace {

// The kernel copies this much at a time: small enough that an interrupted
// run ends without delay.
constexpr uint64_t kCopyChunk = uint64_t{64} << 20;

// A copy is compared with its input this much at a time.
constexpr size_t kCompareChunk = size_t{64} << 10;

// What a copy's failure says when the input changed under it.
constexpr char kInputChanged[] = "the input changed while it was copied";

// Copies bytes `from` to `size` of `in` to the same places in `out` in the
// kernel: copy_file_range where the file systems allow it, sendfile
// otherwise. Asking for no more than the file holds keeps a file-size limit
// at exactly its size from failing. False when the input ends early: a
// torn copy is no copy.
bool KernelCopy(int in, int out, uint64_t from, uint64_t size) {
  bool use_sendfile = false;
  auto in_at = static_cast<off_t>(from), out_at = static_cast<off_t>(from);
  while (static_cast<uint64_t>(in_at) < size) {
    const uint64_t left = size - static_cast<uint64_t>(in_at);
    const auto want = static_cast<size_t>(std::min(left, kCopyChunk));
    ssize_t n;
    if (!use_sendfile) {
      n = Os().copy_file_range(in, &in_at, out, &out_at, want, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                    errno == EOPNOTSUPP)) {
        use_sendfile = true;
        if (Os().lseek(out, out_at, SEEK_SET) < 0) return false;
        continue;
      }
    } else {
      n = Os().sendfile(out, in, &in_at, want);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENODATA;
      return false;
    }
  }
  return true;
}

// Whether the first `size` bytes of the input and of the copy, as the copy
// presents them, are the same.
bool SameBytes(int in, File& copy, uint64_t size) {
  std::vector<uint8_t> left(kCompareChunk), right(kCompareChunk);
  for (uint64_t at = 0; at < size;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(size - at, kCompareChunk));
    if (ReadFully(in, left.data(), want, at) != want ||
        copy.ReadAt(at, right.data(), want) != want ||
        std::memcmp(left.data(), right.data(), want) != 0) {
      return false;
    }
    at += want;
  }
  return true;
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

// The copy, open from the moment it is created until it has its name.
class PosixNewCopy : public NewCopy {
 public:
  PosixNewCopy(std::unique_ptr<PosixFile> file, int dir, std::string name, std::string temp,
               std::optional<FileId> earlier)
      : NewCopy(std::move(file)),
        naming_(static_cast<PosixFile&>(this->file()).fd(), dir, std::move(name),
                std::move(temp)),
        earlier_(earlier) {}

  ~PosixNewCopy() override {
    if (!published_) Discard();
  }

  bool Publish() override {
    if (!naming_.Flush() || !naming_.TakeName(/*replace=*/true) || !naming_.FlushDirectory())
      return false;
    published_ = true;
    return true;
  }

 private:
  // The run could not finish: the hidden name goes, and the output name as
  // discard_policy.h says. unlinkat never removes a directory.
  void Discard() {
    SignalsHeld held;
    naming_.DropTemporary();
    struct stat own;
    const auto now = Entry(naming_.dir(), naming_.name());
    const bool known = Os().fstat(naming_.fd(), &own) == 0;
    if (DiscardTakesName(now ? std::optional(IdentityOf(*now)) : std::nullopt,
                         known ? std::optional(IdentityOf(own)) : std::nullopt, earlier_)) {
      Os().unlinkat(naming_.dir(), naming_.name().c_str(), 0);
    }
  }

  Naming naming_;
  std::optional<FileId> earlier_;  // what the name held when the run began
  bool published_ = false;
};

}  // namespace

std::unique_ptr<NewCopy> CopyToNew(const std::string& source, const std::string& target,
                                   std::string* why) {
  why->clear();
  std::string directory, name;
  if (!SplitTarget(target, &directory, &name)) {
    *why = ErrorText(EISDIR);
    return nullptr;
  }
  struct stat before;
  Fd in(OpenRegularFile(source.c_str(), &before, why));
  if (in.get() < 0) return nullptr;
  Fd dir(Os().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.get() < 0) {
    *why = ErrorText(errno);
    return nullptr;
  }
  switch (SeenRefusal(source, directory, dir.get(), name)) {
    case CopyRefusal::kNone:
      break;
    case CopyRefusal::kDirectoryAtName:
      *why = ErrorText(EISDIR);
      return nullptr;
    case CopyRefusal::kReachedThroughName:
      *why = "the input is reached through the output's name";
      return nullptr;
    default:
      *why = ErrorText(errno);
      return nullptr;
  }
  std::optional<FileId> earlier;
  if (const auto existing = Entry(dir.get(), name)) earlier = IdentityOf(*existing);

  std::string temp;
  const int out = CreateInDirectory(dir.get(), &temp);
  if (out < 0) {
    *why = ErrorText(errno);
    return nullptr;
  }
  const auto size = static_cast<uint64_t>(before.st_size);
  auto file = std::make_unique<PosixFile>(out, size);
  struct stat own;
  if (Os().fstat(out, &own) == 0) SweepAbandoned(dir.get(), own.st_uid);
  // Writable even when the input is read-only, where the file system lets
  // the mode be set: a stick mounted for everyone, or FAT without modes,
  // refuses, and the copy keeps the mode it was given, complete all the same.
  Os().fchmod(out, (before.st_mode & 0777) | S_IWUSR);
  struct stat after;
  bool ok = KernelCopy(in.get(), out, 0, size);
  if (!ok) *why = ErrorText(errno);
  if (ok && (Os().fstat(in.get(), &after) != 0 || !SameVersion(before, after))) ok = false;
  // The times cannot show a change made while the copy was made: the
  // bytes can.
  if (ok && CoarseTimes(before) &&
      (!SameBytes(in.get(), *file, size) || Os().fstat(in.get(), &after) != 0 ||
       !SameVersion(before, after))) {
    ok = false;
  }
  if (!ok) {
    if (why->empty()) *why = kInputChanged;
    // Only the copy goes: the name was never touched.
    SignalsHeld held;
    if (Os().ftruncate(out, 0) != 0) {
    }
    RemoveTemporary(dir.get(), &temp);
    return nullptr;
  }
  return std::make_unique<PosixNewCopy>(std::move(file), dir.release(), name, temp, earlier);
}

CopyRefusal ForeseeCopyRefusal(const std::string& source, const std::string& target) {
  std::string directory, name;
  if (!SplitTarget(target, &directory, &name)) return CopyRefusal::kNone;
  Fd dir(Os().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.get() < 0) return CopyRefusal::kFolderNotWritable;
  const CopyRefusal seen = SeenRefusal(source, directory, dir.get(), name);
  if (seen != CopyRefusal::kNone) return seen;
  // Creating a file there needs write and search permission on the folder,
  // and a file system mounted for writing.
  if (Os().faccessat(dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
    return CopyRefusal::kFolderNotWritable;
  return CopyRefusal::kNone;
}

}  // namespace kestrel::posix
