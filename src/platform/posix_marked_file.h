// A hidden file that carries its temporary mark (posix_temp_names.h) on the
// disk in place of its own first bytes, which are held here: reads and
// writes see the file as it will be named, and PutBackHead writes them over
// the mark just before it takes its name. A file shorter than the mark is
// the mark on the disk until then.
#ifndef KESTREL_PLATFORM_POSIX_MARKED_FILE_H_
#define KESTREL_PLATFORM_POSIX_MARKED_FILE_H_

#include <cstdint>
#include <string_view>

#include "platform/posix_file.h"
#include "platform/posix_temp_names.h"

namespace kestrel::posix {

class MarkedFile : public PosixFile {
 public:
  // `fd` holds the mark already; `head` is the file's own first bytes (as
  // many as it has, up to the mark's size) and `size` its length.
  MarkedFile(int fd, uint64_t size, std::string_view head);

  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override;
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override;

  // Writes the held bytes over the mark and cuts a file shorter than the
  // mark to its length; from then on the disk holds the file as it is.
  // False, with errno set, when that failed.
  bool PutBackHead();
  bool marked() const { return holding_; }

 private:
  // How many of the held bytes belong to the file.
  size_t HeldLength() const { return size_ < kTempMarkSize ? static_cast<size_t>(size_) : kTempMarkSize; }

  TempMark head_{};
  bool holding_ = true;
};

}  // namespace kestrel::posix

#endif  // KESTREL_PLATFORM_POSIX_MARKED_FILE_H_
