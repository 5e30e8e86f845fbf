#include "platform/platform_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "text/text.h"

namespace kestrel {
namespace {

// File names go to the kernel as the bytes they came from. A name holding
// NUL cannot be passed without naming some other file, so it names nothing.
std::optional<std::string> PathBytes(const std::u16string& path) {
  if (path.find(u'\0') != std::u16string::npos) return std::nullopt;
  return EncodeUtf8Escaped(path);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The whole of a regular file, read in one go into a buffer of its size.
bool ReadFileBytes(const std::string& path, std::string* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  size_t have = 0;
  if (ok) {
    // One more byte than it holds, so that a file that grew is noticed. A
    // large buffer is asked to be backed by huge pages: touching 100 MB in
    // small pages costs more than reading the file.
    bytes->reserve(static_cast<size_t>(st.st_size) + 1);
    const auto begin = reinterpret_cast<uintptr_t>(bytes->data());
    const uintptr_t huge = uintptr_t{2} << 20;
    const uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const uintptr_t last = (begin + bytes->capacity()) & ~(huge - 1);
    if (last > first)
      ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    bytes->resize(static_cast<size_t>(st.st_size) + 1);
    for (;;) {
      if (have == bytes->size()) bytes->resize(bytes->size() * 2);
      const ssize_t n = ::read(fd, bytes->data() + have, bytes->size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  bytes->resize(have);
  return ok;
}

// --- Removing a temporary name when the run is interrupted ------------

// The one temporary name a run may have at a time, for the signal handler.
volatile sig_atomic_t g_temp_armed = 0;
int g_temp_dir = -1;
char g_temp_name[32];

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnInterrupt(int signal_number) {
  if (g_temp_armed) ::unlinkat(g_temp_dir, g_temp_name, 0);
  // The default action, so that the process ends as that signal says.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Holds the interrupting signals back while a temporary name and its record
// for the handler change together.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

void ArmCleanup(int dir, const std::string& name) {
  g_temp_dir = dir;
  std::memcpy(g_temp_name, name.c_str(), name.size() + 1);
  g_temp_armed = 1;
}

void DisarmCleanup() { g_temp_armed = 0; }

// Removes a copy's temporary name, when it has one, and the handler's
// record of it. Called with the signals held.
void RemoveTemporary(int dir, std::string* temp) {
  if (temp->empty()) return;
  ::unlinkat(dir, temp->c_str(), 0);
  DisarmCleanup();
  temp->clear();
}

// A fresh hidden name for a temporary file: ".kestrel-" and six letters.
std::string TemporaryName() {
  static const char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6];
  if (::getrandom(random, sizeof random, 0) != sizeof random) {
    const auto seed = static_cast<unsigned long>(::getpid()) ^
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&random));
    for (size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(seed >> (5 * i));
  }
  std::string name = ".kestrel-";
  for (unsigned char r : random) name.push_back(kLetters[r % (sizeof kLetters - 1)]);
  return name;
}

bool IsTemporaryName(const char* name) {
  if (std::strncmp(name, ".kestrel-", 9) != 0 || std::strlen(name) != 15) return false;
  for (const char* c = name + 9; *c; ++c)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
      return false;
  return true;
}

// Removes what runs that were killed left under a temporary name. Every run
// locks its copy before the copy has any name, so a temporary file whose
// lock can be had belongs to no live run.
void SweepAbandoned(int dir) {
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    ::close(listing);
    return;
  }
  while (const struct dirent* e = ::readdir(entries)) {
    if (!IsTemporaryName(e->d_name)) continue;
    const int fd = ::openat(dir, e->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      ::unlinkat(dir, e->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(entries);
}

// --- The copy ------------------------------------------------------------

// Copies `size` bytes of `in` to `out` in the kernel: copy_file_range where
// the file systems allow it, sendfile otherwise. Asking for no more than
// the file holds keeps a file-size limit at exactly its size from failing.
// False when the input ends early: a torn copy is no copy.
bool KernelCopy(int in, int out, uint64_t size) {
  // Chunks small enough that an interrupted run ends without delay.
  constexpr uint64_t kChunk = uint64_t{64} << 20;
  bool use_sendfile = false;
  while (size > 0) {
    const auto want = static_cast<size_t>(size < kChunk ? size : kChunk);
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

std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// Whether resolving `path` goes through the directory entry `entry` (an
// absolute path whose directory part has no links): replacing that entry
// would then change what `path` names. Links are followed as the kernel
// follows them, at the end of the path and inside it.
bool ResolvesThrough(const std::string& path, const std::string& entry) {
  std::string current = "/";
  if (path.empty() || path[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return false;
    current = cwd;
    ::free(cwd);
  }
  // Components still to walk, the next one last.
  std::vector<std::string> pending;
  auto push_components = [&pending](const std::string& p) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= p.size()) {
      const size_t slash = p.find('/', at);
      const size_t end = slash == std::string::npos ? p.size() : slash;
      if (end > at) parts.push_back(p.substr(at, end - at));
      at = end + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  push_components(path);
  for (int links = 0; !pending.empty();) {
    const std::string name = pending.back();
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      current.resize(std::max<size_t>(current.rfind('/'), 1));
      continue;
    }
    const std::string next = Join(current, name);
    if (next == entry) return true;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) {
      current = next;
      continue;
    }
    if (++links > 40) return false;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
    target.resize(static_cast<size_t>(n));
    if (target[0] == '/') current.resize(1);  // the root, where every path starts
    push_components(target);
  }
  return false;
}

class PosixFile : public File {
 public:
  PosixFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size && fd_ >= 0) {
      const uint64_t at = offset + done;
      if (at > static_cast<uint64_t>(INT64_MAX)) break;
      const ssize_t n = ::pread(fd_, data + done, size - done,
                                static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      const uint64_t at = offset + done;
      if (fd_ < 0 || at > static_cast<uint64_t>(INT64_MAX)) return false;
      const ssize_t n = ::pwrite(fd_, data + done, size - done,
                                 static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
      if (offset + done > size_) size_ = offset + done;
    }
    return true;
  }

  uint64_t Size() const override { return size_; }

 protected:
  int fd_;
  uint64_t size_;
};

// The copy, open from the moment it is created until it has its name. Where
// the file system allows, it has no name at all until Publish links it in,
// so a killed run leaves nothing; otherwise it has a hidden temporary name.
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
        } else if (errno != EEXIST || attempt == 100) {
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

class ReadOnlyFile : public PosixFile {
 public:
  using PosixFile::PosixFile;
  bool WriteAt(uint64_t, const uint8_t*, size_t) override { return false; }
};

}  // namespace

PosixPlatform::PosixPlatform() {
  out_is_terminal_ = ::isatty(1) == 1;
  ::signal(SIGXFSZ, SIG_IGN);
  for (int s : kCleanupSignals) {
    struct sigaction action = {};
    ::sigaction(s, nullptr, &action);
    // A signal ignored by whoever started the run (nohup) stays ignored.
    if (action.sa_handler == SIG_IGN) continue;
    action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(s, &action, nullptr);
  }
}

PosixPlatform::~PosixPlatform() { Flush(); }

std::u16string PosixPlatform::ExecutablePath(bool* too_long) {
  *too_long = false;
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return DecodeUtf8Escaped(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

const ProfileFile& PosixPlatform::Profile(const std::u16string& path) {
  // Asked for on every lookup: compared as bytes, not unit by unit.
  if (!profile_loaded_ || path.size() != profile_path_.size() ||
      std::memcmp(path.data(), profile_path_.data(),
                  path.size() * sizeof(char16_t)) != 0) {
    profile_path_ = path;
    profile_loaded_ = true;
    profile_ = ProfileFile();
    std::string bytes;
    const auto name = PathBytes(path);
    if (name && ReadFileBytes(*name, &bytes)) {
      profile_ = ProfileFile::FromBytes(std::move(bytes));
    }
  }
  return profile_;
}

uint32_t PosixPlatform::ProfileInt(std::u16string_view section,
                                   std::u16string_view key,
                                   int32_t default_value,
                                   const std::u16string& path) {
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
  const auto name = PathBytes(path);
  struct stat st;
  return name && ::stat(name->c_str(), &st) == 0;
}

std::unique_ptr<NewCopy> PosixPlatform::CopyToNew(const std::u16string& from,
                                                  const std::u16string& to) {
  const auto source = PathBytes(from);
  const auto target = PathBytes(to);
  if (!source || !target) return nullptr;
  const size_t slash = target->rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : target->substr(0, slash);
  const std::string name = target->substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty()) return nullptr;

  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int in = ::open(source->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return nullptr;
  struct stat before;
  if (::fstat(in, &before) != 0 || !S_ISREG(before.st_mode)) {
    ::close(in);
    return nullptr;
  }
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
  if (ResolvesThrough(*source, entry)) return fail(-1);

  std::string temp;
  int out = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (out < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ||
                  errno == ENOENT)) {
    // No unnamed files here (FAT, exFAT, old kernels): a hidden name that
    // an interruption removes.
    SignalsHeld held;
    for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
      temp = TemporaryName();
      out = ::openat(dir, temp.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (out < 0 && errno != EEXIST) break;
    }
    if (out >= 0) ArmCleanup(dir, temp);
  }
  if (out < 0) return fail(-1);
  ::flock(out, LOCK_EX);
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

std::unique_ptr<File> PosixPlatform::OpenForReading(const std::u16string& path) {
  const auto name = PathBytes(path);
  if (!name) return nullptr;
  const int fd = ::open(name->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<ReadOnlyFile>(fd, static_cast<uint64_t>(st.st_size));
}

void PosixPlatform::Write(std::u16string_view text) {
  AppendUtf8Escaped(&out_, text);
  if (out_is_terminal_ || out_.size() >= 65536) Flush();
}

std::optional<std::u16string> PosixPlatform::ReadLine(size_t max_units) {
  Flush();
  // Every unit takes at most three bytes: past this many the line is
  // certainly too long, and the rest of it is never read.
  const size_t max_bytes = 3 * (max_units + 1);
  std::string line;
  bool any = false;
  char block[4096];
  for (;;) {
    const ssize_t n = ::read(0, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    const char* end = static_cast<const char*>(std::memchr(block, '\n', static_cast<size_t>(n)));
    line.append(block, end ? static_cast<size_t>(end - block) : static_cast<size_t>(n));
    if (end) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      break;
    }
    if (line.size() > max_bytes) break;
  }
  if (!any) return std::nullopt;
  if (line.size() > max_bytes) line.resize(max_bytes);
  return DecodeUtf8Escaped(line);
}

bool PosixPlatform::TellIfReportLost(std::string_view program) const {
  if (report_error_.empty()) return false;
  std::string line(program);
  line += ": cannot write the report: " + report_error_ + "\n";
  WriteAll(2, line.data(), line.size());
  return true;
}

std::vector<std::u16string> CommandLineWords(int argc, char** argv) {
  std::vector<std::u16string> words;
  for (int i = 0; i < argc; ++i) words.push_back(DecodeUtf8Escaped(argv[i]));
  return words;
}

void PosixPlatform::Flush() {
  if (out_.empty()) return;
  if (!WriteAll(1, out_.data(), out_.size()) && report_error_.empty())
    report_error_ = ::strerror(errno);
  out_.clear();
}

}  // namespace kestrel
