// A regular file mapped read-only, for reading the database in place. A
// file that shrinks while mapped costs the process nothing: a page it no
// longer has reads as zeros, and the mapping says so, so that what was read
// from it can be read again from the file itself. The file's last, partial
// page is a copy taken when it was mapped, so that a file cut inside that
// page still reads as it was rather than as zeros nobody notices. A file of
// up to kMappedWhole bytes is mapped whole at once; a larger one a page at
// a time as it is read, and the pages a reader is done with can be let go.
#ifndef KESTREL_PLATFORM_POSIX_MAPPED_FILE_H_
#define KESTREL_PLATFORM_POSIX_MAPPED_FILE_H_

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kestrel::posix {

// Gives the bus-error handler what to do before a bus error that is no lost
// page of a mapping ends the process: what must not outlive it (a copy's
// temporary name). Async-signal-safe; null for nothing.
void SetBeforeFatalBusError(void (*last_words)());

class MappedFile {
 public:
  // Maps the regular file at `path`, giving what fstat said of it in
  // `*st` when asked; null when it is no regular file, with the reason in
  // `*why` when asked, or when it cannot be mapped (no address space, a
  // file system without mappings), with `*why` left empty.
  static std::shared_ptr<MappedFile> Map(const std::string& path, struct stat* st = nullptr,
                                         std::string* why = nullptr);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  static constexpr size_t kMappedWhole = size_t{8} << 20;

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
  // Lets the pages of the bytes from `begin` to `end` go, in a file larger
  // than kMappedWhole: read again, they come from the file (the page cache).
  void Release(size_t begin, size_t end);
  // Whether a page was read that the file no longer had: what was read
  // since the mapping was made may hold zeros where the file had text.
  bool Torn() const;

 private:
  MappedFile(void* data, size_t size, int slot) : data_(data), size_(size), slot_(slot) {}

  void* data_;
  size_t size_;
  int slot_;  // in the fault handler's table; -1 for an empty file
};

}  // namespace kestrel::posix

#endif  // KESTREL_PLATFORM_POSIX_MAPPED_FILE_H_
