// A file however it is named, on every platform.
#ifndef KESTREL_PLATFORM_FILE_ID_H_
#define KESTREL_PLATFORM_FILE_ID_H_

#include <cstdint>

namespace kestrel {

// Its device or volume, and its number there (inode; file index).
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

}  // namespace kestrel

#endif  // KESTREL_PLATFORM_FILE_ID_H_
