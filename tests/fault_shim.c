/* Preloaded into the tool by the end-to-end test to make the file-system
 * faults happen that a root-run test cannot otherwise cause on demand.
 * KESTREL_FAULT names one or more, separated by commas:
 *   create      creating the copy fails (no permission)
 *   no-tmpfile  the file system has no unnamed files, so the copy gets a
 *               hidden temporary name
 *   shrink      the input loses its second half while it is copied
 *   touch       the input's modification time changes while it is copied
 *   rewrite     the input's bytes change while it is copied, at the same
 *               size and with its modification time put back
 *   unseen      with rewrite: fstat goes on reporting the input's times from
 *               before the change, as a file system whose times do not show
 *               a change would
 *   write       writing an entry into the copy fails (the disk is full)
 *   dir-flush   flushing the output directory fails
 *   rename      giving the copy its name fails (a link, a rename or a swap)
 *   slow-copy   the copy proceeds in small, slow steps, so that a test can
 *               interrupt it */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int fault(const char* name) {
  const char* wanted = getenv("KESTREL_FAULT");
  const size_t length = strlen(name);
  for (const char* at = wanted; at && *at; at = strchr(at, ',') ? strchr(at, ',') + 1 : NULL) {
    if (strncmp(at, name, length) == 0 && (at[length] == ',' || at[length] == '\0')) return 1;
  }
  return 0;
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

/* Creating a file, unnamed or by O_CREAT. */
static int refused(int flags) {
  if (fault("create") && ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT))) {
    errno = EACCES;
    return 1;
  }
  if (fault("no-tmpfile") && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return 1;
  }
  return 0;
}

typedef int (*openat_fn)(int, const char*, int, ...);
typedef int (*open_fn)(const char*, int, ...);

#define SHIM_OPENAT(name)                                        \
  int name(int dir, const char* path, int flags, ...) {          \
    va_list ap;                                                  \
    va_start(ap, flags);                                         \
    const mode_t mode = (mode_t)va_arg(ap, int);                 \
    va_end(ap);                                                  \
    if (refused(flags)) return -1;                               \
    return ((openat_fn)next(#name))(dir, path, flags, mode);     \
  }
#define SHIM_OPEN(name)                                          \
  int name(const char* path, int flags, ...) {                   \
    va_list ap;                                                  \
    va_start(ap, flags);                                         \
    const mode_t mode = (mode_t)va_arg(ap, int);                 \
    va_end(ap);                                                  \
    if (refused(flags)) return -1;                               \
    return ((open_fn)next(#name))(path, flags, mode);            \
  }
SHIM_OPENAT(openat)
SHIM_OPENAT(openat64)
SHIM_OPEN(open)
SHIM_OPEN(open64)

/* The path behind a descriptor. */
static int path_of(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, size - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return 1;
}

/* The input as it was before an unseen rewrite. */
static int unseen_set;
static dev_t unseen_dev;
static ino_t unseen_ino;
static struct timespec unseen_mtim, unseen_ctim;

#define SHIM_FSTAT(name, record)                                               \
  int name(int fd, struct record* st) {                                        \
    const int result = ((int (*)(int, struct record*))next(#name))(fd, st);    \
    if (result == 0 && unseen_set && st->st_dev == unseen_dev &&               \
        st->st_ino == unseen_ino) {                                            \
      st->st_mtim = unseen_mtim;                                               \
      st->st_ctim = unseen_ctim;                                               \
    }                                                                          \
    return result;                                                             \
  }
SHIM_FSTAT(fstat, stat)
SHIM_FSTAT(fstat64, stat64)

typedef ssize_t (*copy_fn)(int, off64_t*, int, off64_t*, size_t, unsigned);

ssize_t copy_file_range(int in, off64_t* in_at, int out, off64_t* out_at, size_t size,
                        unsigned flags) {
  static int calls;
  char path[4096];
  if (calls++ == 0 && path_of(in, path, sizeof path)) {
    struct stat st;
    if (fault("shrink") && stat(path, &st) == 0) truncate(path, st.st_size / 2);
    if (fault("touch")) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
      utimensat(AT_FDCWD, path, times, 0);
    }
    if (fault("rewrite") && stat(path, &st) == 0) {
      if (fault("unseen")) {
        unseen_dev = st.st_dev;
        unseen_ino = st.st_ino;
        unseen_mtim = st.st_mtim;
        unseen_ctim = st.st_ctim;
        unseen_set = 1;
      }
      const int fd = open(path, O_WRONLY);
      const char other = 0x5A;
      if (fd >= 0 && pwrite(fd, &other, 1, st.st_size / 2) == 1) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(fd, times);
      }
      if (fd >= 0) close(fd);
    }
  }
  if (fault("slow-copy")) {
    if (size > 65536) size = 65536;
    usleep(2000);
  }
  return ((copy_fn)next("copy_file_range"))(in, in_at, out, out_at, size, flags);
}

typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);

#define SHIM_PWRITE(name)                                              \
  ssize_t name(int fd, const void* data, size_t size, off_t at) {      \
    if (fault("write")) {                                              \
      errno = ENOSPC;                                                  \
      return -1;                                                       \
    }                                                                  \
    return ((pwrite_fn)next(#name))(fd, data, size, at);               \
  }
SHIM_PWRITE(pwrite)
SHIM_PWRITE(pwrite64)

typedef int (*fsync_fn)(int);

int fsync(int fd) {
  struct stat st;
  if (fault("dir-flush") && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return ((fsync_fn)next("fsync"))(fd);
}

typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned);
typedef int (*linkat_fn)(int, const char*, int, const char*, int);

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (fault("rename")) {
    errno = EIO;
    return -1;
  }
  return ((renameat_fn)next("renameat"))(from_dir, from, to_dir, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (fault("rename")) {
    errno = EIO;
    return -1;
  }
  return ((linkat_fn)next("linkat"))(from_dir, from, to_dir, to, flags);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (fault("rename")) {
    errno = EIO;
    return -1;
  }
  return ((renameat2_fn)next("renameat2"))(from_dir, from, to_dir, to, flags);
}
