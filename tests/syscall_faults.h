// Failures injected into the POSIX file layer in-process, through its table
// of system calls (platform/posix_syscalls.h): one call of the protocol
// fails, or a change is made just before it, and the file system can be
// made to look like one without unnamed files, without RENAME_EXCHANGE, or
// with times in whole seconds (FAT, exFAT).
#ifndef KESTREL_TESTS_SYSCALL_FAULTS_H_
#define KESTREL_TESTS_SYSCALL_FAULTS_H_

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/posix_syscalls.h"

namespace kestrel::testing {

// One call as the injection sees it.
struct Call {
  int fd = -1;               // the descriptor it works on (the directory for *at calls)
  const char* path = "";     // the name it works on, when it has one
  int flags = 0;             // open flags, rename flags, flock operation
  off_t at = 0;              // the offset of pread and pwrite
  size_t size = 0;           // how many bytes pread reads, or pwrite writes
};

// What a file system looks like to the layer.
struct Layout {
  bool unnamed_files = true;   // O_TMPFILE works
  bool exchange = true;        // renameat2 can swap two names
  bool coarse_times = false;   // times in whole seconds, every file at one time
};

// The one call that fails (or that `before` runs ahead of).
struct Fault {
  std::string call;  // the table's entry: "fsync", "renameat2", ...
  int error = EIO;
  // Which of its calls: those `when` accepts (all when null), after
  // skipping `skip` of them.
  std::function<bool(const Call&)> when = nullptr;
  int skip = 0;
  // Runs just before that call; the call then fails only when `fail`.
  std::function<void()> before = nullptr;
  bool fail = true;
};

// Whether `fd` is a directory, or a regular file.
inline bool IsDirectory(int fd) {
  struct stat st;
  return posix::KernelSyscalls().fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}
inline bool IsRegular(int fd) {
  struct stat st;
  return posix::KernelSyscalls().fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether `fd` holds a lock: the database a new version is read from, not
// another descriptor of the same file (Linux tells in fdinfo).
inline bool HoldsLock(int fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  FILE* info = std::fopen(path, "r");
  if (!info) return false;
  char line[256];
  bool locked = false;
  while (!locked && std::fgets(line, sizeof line, info))
    locked = std::strncmp(line, "lock:", 5) == 0;
  std::fclose(info);
  return locked;
}

// Puts the layout and the fault in the table for as long as it lives; one
// at a time.
class Injection {
 public:
  explicit Injection(Fault fault = {}, Layout layout = {}) : fault_(std::move(fault)), layout_(layout) {
    current_ = this;
    posix::Syscalls& os = posix::Os();
    os.open = [](const char* p, int f, mode_t m) {
      return Fails("open", {.path = p, .flags = f}) ? -1 : posix::KernelSyscalls().open(p, f, m);
    };
    os.openat = [](int d, const char* p, int f, mode_t m) {
      if (!current_->layout_.unnamed_files && (f & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
      }
      return Fails("openat", {.fd = d, .path = p, .flags = f})
                 ? -1
                 : posix::KernelSyscalls().openat(d, p, f, m);
    };
    os.pread = [](int fd, void* data, size_t size, off_t at) -> ssize_t {
      return Fails("pread", {.fd = fd, .at = at, .size = size})
                 ? -1
                 : posix::KernelSyscalls().pread(fd, data, size, at);
    };
    os.pwrite = [](int fd, const void* data, size_t size, off_t at) -> ssize_t {
      return Fails("pwrite", {.fd = fd, .at = at, .size = size})
                 ? -1
                 : posix::KernelSyscalls().pwrite(fd, data, size, at);
    };
    os.fsync = [](int fd) { return Fails("fsync", {.fd = fd}) ? -1 : posix::KernelSyscalls().fsync(fd); };
    os.fstat = [](int fd, struct stat* st) {
      if (Fails("fstat", {.fd = fd})) return -1;
      const int r = posix::KernelSyscalls().fstat(fd, st);
      if (r == 0) Coarsen(st);
      return r;
    };
    os.fstatat = [](int d, const char* p, struct stat* st, int f) {
      if (Fails("fstatat", {.fd = d, .path = p, .flags = f})) return -1;
      const int r = posix::KernelSyscalls().fstatat(d, p, st, f);
      if (r == 0) Coarsen(st);
      return r;
    };
    os.faccessat = [](int d, const char* p, int mode, int f) {
      return Fails("faccessat", {.fd = d, .path = p, .flags = mode})
                 ? -1
                 : posix::KernelSyscalls().faccessat(d, p, mode, f);
    };
    os.linkat = [](int fd, const char* from, int d, const char* to, int f) {
      return Fails("linkat", {.fd = d, .path = to, .flags = f})
                 ? -1
                 : posix::KernelSyscalls().linkat(fd, from, d, to, f);
    };
    os.renameat = [](int fd, const char* from, int d, const char* to) {
      return Fails("renameat", {.fd = d, .path = to})
                 ? -1
                 : posix::KernelSyscalls().renameat(fd, from, d, to);
    };
    os.renameat2 = [](int fd, const char* from, int d, const char* to, unsigned f) {
      if (!current_->layout_.exchange && (f & RENAME_EXCHANGE)) {
        errno = EINVAL;
        return -1;
      }
      return Fails("renameat2", {.fd = d, .path = to, .flags = static_cast<int>(f)})
                 ? -1
                 : posix::KernelSyscalls().renameat2(fd, from, d, to, f);
    };
    os.flock = [](int fd, int operation) {
      return Fails("flock", {.fd = fd, .flags = operation})
                 ? -1
                 : posix::KernelSyscalls().flock(fd, operation);
    };
    os.copy_file_range = [](int in, off_t* in_at, int out, off_t* out_at, size_t size,
                            unsigned f) -> ssize_t {
      return Fails("copy_file_range", {.fd = in, .size = size})
                 ? -1
                 : posix::KernelSyscalls().copy_file_range(in, in_at, out, out_at, size, f);
    };
    os.sendfile = [](int out, int in, off_t* in_at, size_t size) -> ssize_t {
      return Fails("sendfile", {.fd = in, .size = size})
                 ? -1
                 : posix::KernelSyscalls().sendfile(out, in, in_at, size);
    };
  }
  ~Injection() { current_ = nullptr; }
  Injection(const Injection&) = delete;
  Injection& operator=(const Injection&) = delete;

  // Whether the call was reached: a case whose fault never happened
  // proves nothing.
  bool fired() const { return fired_; }

 private:
  static bool Fails(const char* name, const Call& call) {
    Injection* self = current_;
    if (!self || self->fired_ || self->fault_.call != name) return false;
    if (self->fault_.when && !self->fault_.when(call)) return false;
    if (self->seen_++ < self->fault_.skip) return false;
    self->fired_ = true;
    if (self->fault_.before) self->fault_.before();
    if (!self->fault_.fail) return false;
    errno = self->fault_.error;
    return true;
  }

  // Every file at one whole second, as a FAT driver shows them: a change
  // within that second shows in no time.
  static void Coarsen(struct stat* st) {
    if (!current_ || !current_->layout_.coarse_times) return;
    st->st_mtim = {1700000000, 0};
    st->st_ctim = {1700000000, 0};
  }

  posix::SyscallOverride saved_;
  Fault fault_;
  Layout layout_;
  int seen_ = 0;
  bool fired_ = false;
  static inline Injection* current_ = nullptr;
};

}  // namespace kestrel::testing

#endif  // KESTREL_TESTS_SYSCALL_FAULTS_H_
