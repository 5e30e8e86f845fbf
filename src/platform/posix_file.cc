#include "platform/posix_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "platform/posix_syscalls.h"
#include "text/text.h"

namespace kestrel::posix {

std::optional<std::string> PathBytes(const std::u16string& path) {
  if (path.find(u'\0') != std::u16string::npos) return std::nullopt;
  return EncodeUtf8Escaped(path);
}

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r, which returns its text rather than filling the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

Fd::~Fd() { reset(-1); }

void Fd::reset(int fd) {
  if (fd_ >= 0) Os().close(fd_);
  fd_ = fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = Os().write(fd, data, size);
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

size_t ReadFully(int fd, uint8_t* data, size_t size, uint64_t at) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = Os().pread(fd, data + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

int OpenRegularFile(const char* path, struct stat* st, std::string* why) {
  const int fd = Os().open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) {
    if (why) *why = ErrorText(errno);
    return -1;
  }
  const bool known = Os().fstat(fd, st) == 0;
  if (!known || !S_ISREG(st->st_mode)) {
    if (why) *why = !known ? ErrorText(errno) : S_ISDIR(st->st_mode) ? ErrorText(EISDIR) : kNotRegular;
    Os().close(fd);
    return -1;
  }
  return fd;
}

bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool CoarseTimes(const struct stat& st) {
  return st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
}

FileId IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<struct stat> Entry(int dir, const std::string& name) {
  struct stat st;
  if (Os().fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

PosixFile::~PosixFile() {
  if (fd_ >= 0) Os().close(fd_);
}

size_t PosixFile::ReadAt(uint64_t offset, uint8_t* data, size_t size) {
  if (fd_ < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const uint64_t at = offset + done;
    if (at > static_cast<uint64_t>(INT64_MAX)) break;
    const size_t got = ReadFully(fd_, data + done, size - done, at);
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool PosixFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const uint64_t at = offset + done;
    if (fd_ < 0 || at > static_cast<uint64_t>(INT64_MAX)) {
      write_error_ = EFBIG;
      return false;
    }
    const ssize_t n = Os().pwrite(fd_, data + done, size - done, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_error_ = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
    if (offset + done > size_) size_ = offset + done;
  }
  return true;
}

}  // namespace kestrel::posix
