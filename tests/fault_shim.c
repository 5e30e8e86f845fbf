/* Preloaded into the tool by the end-to-end test to make opening an
 * existing file for update fail, which a root-run test cannot otherwise
 * cause after the copy has just been made. Creating files is unaffected. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*open_fn)(const char*, int, ...);

static int shim(const char* real_name, const char* path, int flags, mode_t mode) {
  if ((flags & O_ACCMODE) == O_RDWR && !(flags & O_CREAT)) {
    errno = EACCES;
    return -1;
  }
  open_fn real = (open_fn)dlsym(RTLD_NEXT, real_name);
  return real(path, flags, mode);
}

#define SHIM(name)                                  \
  int name(const char* path, int flags, ...) {      \
    va_list ap;                                     \
    va_start(ap, flags);                            \
    const mode_t mode = (mode_t)va_arg(ap, int);    \
    va_end(ap);                                     \
    return shim(#name, path, flags, mode);          \
  }

SHIM(open)
SHIM(open64)
