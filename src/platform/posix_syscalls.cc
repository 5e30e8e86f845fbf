#include "platform/posix_syscalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace kestrel::posix {

const Syscalls& KernelSyscalls() {
  static const Syscalls kernel = {
    .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .openat = [](int dir, const char* path, int flags,
                 mode_t mode) { return ::openat(dir, path, flags, mode); },
    .close = ::close,
    .read = ::read,
    .pread = ::pread,
    .write = ::write,
    .pwrite = ::pwrite,
    .lseek = ::lseek,
    .fsync = ::fsync,
    .fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); },
    .fstatat = [](int dir, const char* path, struct stat* st,
                  int flags) { return ::fstatat(dir, path, st, flags); },
    .faccessat = ::faccessat,
    .linkat = ::linkat,
    .renameat = ::renameat,
    .renameat2 = ::renameat2,
    .unlinkat = ::unlinkat,
    .flock = ::flock,
    .ftruncate = ::ftruncate,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .copy_file_range = ::copy_file_range,
    .sendfile = ::sendfile,
  };
  return kernel;
}

Syscalls& Os() {
  static Syscalls table = KernelSyscalls();
  return table;
}

}  // namespace kestrel::posix
