// The whole of a regular file in memory, for the database.
#ifndef KESTREL_PLATFORM_POSIX_READ_FILE_H_
#define KESTREL_PLATFORM_POSIX_READ_FILE_H_

#include <string>

namespace kestrel::posix {

// Reads the regular file at `path` in one go into `*bytes`; false when it
// is no regular file or a read failed.
bool ReadFileBytes(const std::string& path, std::string* bytes);

}  // namespace kestrel::posix

#endif  // KESTREL_PLATFORM_POSIX_READ_FILE_H_
