// The hidden names a copy has where the file system has no unnamed files,
// and the sweep that removes those that killed runs left behind.
#ifndef KESTREL_PLATFORM_POSIX_TEMP_NAMES_H_
#define KESTREL_PLATFORM_POSIX_TEMP_NAMES_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kestrel::posix {

// A temporary name is this prefix and this many letters or digits.
inline constexpr char kTempPrefix[] = ".kestrel-";
inline constexpr size_t kTempPrefixLength = sizeof kTempPrefix - 1;
inline constexpr size_t kTempRandomLength = 6;
inline constexpr size_t kTempNameLength = kTempPrefixLength + kTempRandomLength;

// How many fresh names are tried before a directory is taken to refuse them.
inline constexpr int kTempNameAttempts = 100;

// A fresh temporary name.
std::string TemporaryName();

bool IsTemporaryName(const char* name);

// Removes what runs that were killed left under a temporary name in `dir`:
// regular files with that one name, owned by `owner` (whom the file system
// shows as the owner of this run's own copy), that no run holds locked.
void SweepAbandoned(int dir, uid_t owner);

}  // namespace kestrel::posix

#endif  // KESTREL_PLATFORM_POSIX_TEMP_NAMES_H_
