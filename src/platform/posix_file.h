// Open files of the POSIX layer: paths as the kernel takes them, regular
// files opened for reading, and positioned reads and writes.
#ifndef KESTREL_PLATFORM_POSIX_FILE_H_
#define KESTREL_PLATFORM_POSIX_FILE_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace kestrel::posix {

// File names go to the kernel as the bytes they came from. A name holding
// NUL cannot be passed without naming some other file, so it names nothing.
std::optional<std::string> PathBytes(const std::u16string& path);

// Writes all of `data`; false with errno set when any of it failed.
bool WriteAll(int fd, const char* data, size_t size);

// Opens `path` for reading when it is a regular file, filling `*st`; -1
// otherwise. Never waits for a FIFO's writer nor takes a terminal.
int OpenRegularFile(const char* path, struct stat* st);

// The same file at the same size, and nothing has written to it or changed
// its times since: a writer that puts the modification time back still
// moves the change time, which no one can set.
bool SameVersion(const struct stat& a, const struct stat& b);

// Reads and writes at 64-bit positions through a descriptor it owns.
class PosixFile : public File {
 public:
  PosixFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override;

  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override;
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override;
  uint64_t Size() const override { return size_; }

 protected:
  int fd_;
  uint64_t size_;
};

class ReadOnlyFile : public PosixFile {
 public:
  using PosixFile::PosixFile;
  bool WriteAt(uint64_t, const uint8_t*, size_t) override { return false; }
};

}  // namespace kestrel::posix

#endif  // KESTREL_PLATFORM_POSIX_FILE_H_
