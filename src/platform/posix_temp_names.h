// The hidden files a copy or a new version lives in where the file system
// has no unnamed files (FAT32, exFAT, NTFS through FUSE), and the sweep
// that removes those that killed runs left behind.
//
// A hidden file is known as Kestrel's by two things together: its name,
// ".kestrel-" then 16 letters a-z and digits 2-7 then ".tmp", which no
// person types; and a mark in its first 16 bytes, derived from that name,
// written the moment it is created and there until just before it takes
// its real name (posix_marked_file.h). A file of any other name, or of that
// name without its mark (a person's, or a copy of one under another name),
// is never removed. Modes cannot carry the mark: files on those file
// systems have the mount's mode, not their own.
#ifndef KESTREL_PLATFORM_POSIX_TEMP_NAMES_H_
#define KESTREL_PLATFORM_POSIX_TEMP_NAMES_H_

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::posix {

inline constexpr char kTempPrefix[] = ".kestrel-";
inline constexpr char kTempSuffix[] = ".tmp";
inline constexpr size_t kTempPrefixLength = sizeof kTempPrefix - 1;
inline constexpr size_t kTempSuffixLength = sizeof kTempSuffix - 1;
inline constexpr size_t kTempRandomLength = 16;
inline constexpr size_t kTempNameLength =
    kTempPrefixLength + kTempRandomLength + kTempSuffixLength;

// How many fresh names are tried before a directory is taken to refuse them.
inline constexpr int kTempNameAttempts = 100;

// The mark's size: the first bytes of a hidden file while it is one.
inline constexpr size_t kTempMarkSize = 16;
using TempMark = std::array<uint8_t, kTempMarkSize>;

// A fresh temporary name.
std::string TemporaryName();

bool IsTemporaryName(std::string_view name);

// The mark of the hidden file called `name`: its first bytes while it is
// one. Two names never share a mark but by chance of 2^-128.
TempMark TemporaryMark(std::string_view name);

// Removes what runs that were killed left in `dir`: regular files of a
// temporary name that carry their mark, have one link, are owned by
// `owner` (whom the file system shows as the owner of this run's own
// file) and that no run holds locked.
void SweepAbandoned(int dir, uid_t owner);

}  // namespace kestrel::posix

#endif  // KESTREL_PLATFORM_POSIX_TEMP_NAMES_H_
