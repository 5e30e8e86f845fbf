// Open files of the POSIX layer: paths as the kernel takes them, regular
// files opened for reading, positioned reads and writes, and the reasons
// calls failed. Every call goes through the table of posix_syscalls.h.
#ifndef KESTREL_PLATFORM_POSIX_FILE_H_
#define KESTREL_PLATFORM_POSIX_FILE_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_id.h"
#include "platform/platform.h"

namespace kestrel::posix {

// File names go to the kernel as the bytes they came from. A name holding
// NUL cannot be passed without naming some other file, so it names nothing.
std::optional<std::string> PathBytes(const std::u16string& path);

// The kernel's words for `error` ("Permission denied").
std::string ErrorText(int error);

// Kestrel's own words where it refuses a file the kernel would open, and
// what a path that cannot be passed to the kernel is said to be.
inline constexpr char kNotRegular[] = "not a regular file";
inline constexpr char kNulInName[] = "a NUL character in the name";

// `directory` + "/" + `name`, without doubling the root's slash.
std::string Join(const std::string& directory, const std::string& name);

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Takes `fd` in place of the one it holds, which is closed.
  void reset(int fd);

 private:
  int fd_;
};

// Writes all of `data`; false with errno set when any of it failed.
bool WriteAll(int fd, const char* data, size_t size);

// Reads up to `size` bytes at `at`; how many were read (fewer at the end
// of the file or on an error, with errno set).
size_t ReadFully(int fd, uint8_t* data, size_t size, uint64_t at);

// Opens `path` for reading when it is a regular file, filling `*st`; -1,
// with the reason in `*why` when asked, otherwise. Never waits for a
// FIFO's writer nor takes a terminal.
int OpenRegularFile(const char* path, struct stat* st, std::string* why = nullptr);

// The same file at the same size, and nothing has written to it or changed
// its times since: a writer that puts the modification time back still
// moves the change time, which no one can set.
bool SameVersion(const struct stat& a, const struct stat& b);

// Times in whole seconds (FAT, exFAT, where a change time is the
// modification time): a write within the same second as the last one, or
// one whose time was put back, leaves them as they were.
bool CoarseTimes(const struct stat& st);

FileId IdentityOf(const struct stat& st);

// What the name `name` in `dir` is, itself and not what a link there
// points to; nullopt when nothing is there.
std::optional<struct stat> Entry(int dir, const std::string& name);

// Reads and writes at 64-bit positions through a descriptor it owns.
class PosixFile : public File {
 public:
  PosixFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override;

  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override;
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override;
  uint64_t Size() const override { return size_; }
  int fd() const { return fd_; }
  // errno of the last write that failed; 0 while none did.
  int write_error() const { return write_error_; }

 protected:
  int fd_;
  uint64_t size_;
  int write_error_ = 0;
};

class ReadOnlyFile : public PosixFile {
 public:
  using PosixFile::PosixFile;
  bool WriteAt(uint64_t, const uint8_t*, size_t) override { return false; }
};

}  // namespace kestrel::posix

#endif  // KESTREL_PLATFORM_POSIX_FILE_H_
