// The system calls of the POSIX file layer, in one table of function
// pointers: every call the copy and version protocols (publish/) make on a
// file or a directory goes through Os(), so that a test can replace any entry and make
// that step fail where the protocol takes it, in-process. The signal
// handlers call the kernel directly: nothing may be swapped under them.
#ifndef KESTREL_PLATFORM_POSIX_SYSCALLS_H_
#define KESTREL_PLATFORM_POSIX_SYSCALLS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace kestrel::posix {

struct Syscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dir, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* data, size_t size);
  ssize_t (*pread)(int fd, void* data, size_t size, off_t at);
  ssize_t (*write)(int fd, const void* data, size_t size);
  ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t at);
  off_t (*lseek)(int fd, off_t at, int whence);
  int (*fsync)(int fd);
  int (*fstat)(int fd, struct stat* st);
  // stat and lstat are fstatat on AT_FDCWD, without and with
  // AT_SYMLINK_NOFOLLOW.
  int (*fstatat)(int dir, const char* path, struct stat* st, int flags);
  int (*faccessat)(int dir, const char* path, int mode, int flags);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to,
                   unsigned flags);
  int (*unlinkat)(int dir, const char* path, int flags);
  int (*flock)(int fd, int operation);
  int (*ftruncate)(int fd, off_t size);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  ssize_t (*copy_file_range)(int in, off_t* in_at, int out, off_t* out_at, size_t size,
                             unsigned flags);
  ssize_t (*sendfile)(int out, int in, off_t* in_at, size_t size);
};

// The table in use: the kernel's own calls unless a test replaced some.
Syscalls& Os();

// The table as the kernel gives it.
const Syscalls& KernelSyscalls();

// Restores the table as it was when this was made: a test replaces
// entries of Os() for as long as one lives.
class SyscallOverride {
 public:
  SyscallOverride() : saved_(Os()) {}
  ~SyscallOverride() { Os() = saved_; }
  SyscallOverride(const SyscallOverride&) = delete;
  SyscallOverride& operator=(const SyscallOverride&) = delete;

 private:
  Syscalls saved_;
};

}  // namespace kestrel::posix

#endif  // KESTREL_PLATFORM_POSIX_SYSCALLS_H_
