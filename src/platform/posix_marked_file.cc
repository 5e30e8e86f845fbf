#include "platform/posix_marked_file.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "platform/posix_syscalls.h"

namespace kestrel::posix {

MarkedFile::MarkedFile(int fd, uint64_t size, std::string_view head) : PosixFile(fd, size) {
  // A new file has no head; memcpy may not be given its null pointer.
  if (!head.empty()) std::memcpy(head_.data(), head.data(), std::min(head.size(), head_.size()));
}

size_t MarkedFile::ReadAt(uint64_t offset, uint8_t* data, size_t size) {
  if (!holding_ || offset >= kTempMarkSize) return PosixFile::ReadAt(offset, data, size);
  const size_t held = HeldLength();
  if (offset >= held) return 0;
  const size_t n = std::min(size, held - static_cast<size_t>(offset));
  std::memcpy(data, head_.data() + offset, n);
  // A file that ends inside the held bytes has nothing past them.
  if (n == size || held < kTempMarkSize) return n;
  return n + PosixFile::ReadAt(kTempMarkSize, data + n, size - n);
}

bool MarkedFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
  if (!holding_ || offset >= kTempMarkSize) return PosixFile::WriteAt(offset, data, size);
  const size_t n = std::min(size, kTempMarkSize - static_cast<size_t>(offset));
  std::memcpy(head_.data() + offset, data, n);
  size_ = std::max<uint64_t>(size_, offset + n);
  return n == size || PosixFile::WriteAt(kTempMarkSize, data + n, size - n);
}

bool MarkedFile::PutBackHead() {
  if (!holding_) return true;
  const size_t held = HeldLength();
  for (size_t done = 0; done < held;) {
    const ssize_t n = Os().pwrite(fd_, head_.data() + done, held - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (held < kTempMarkSize && Os().ftruncate(fd_, static_cast<off_t>(size_)) != 0) return false;
  holding_ = false;
  return true;
}

}  // namespace kestrel::posix
