// The names of the hidden files a copy or a new version lives in before it
// takes its real name, on every system.
//
// The name alone proves that a file is Kestrel's: ".kestrel-", 16 random
// letters, then 8 letters of a keyed digest of those 16, then ".tmp". A
// name a person chooses (".kestrel-backup", a copy renamed by hand) fits
// only by a chance of 2^-40, so a sweep may remove what such a name holds
// without looking inside it, and a file a killed run left is found by its
// name at every step of its life.
#ifndef KESTREL_PUBLISH_TEMP_NAME_H_
#define KESTREL_PUBLISH_TEMP_NAME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

inline constexpr char kTempPrefix[] = ".kestrel-";
inline constexpr char kTempSuffix[] = ".tmp";
inline constexpr size_t kTempPrefixLength = sizeof kTempPrefix - 1;
inline constexpr size_t kTempSuffixLength = sizeof kTempSuffix - 1;
inline constexpr size_t kTempRandomLength = 16;
inline constexpr size_t kTempProofLength = 8;
inline constexpr size_t kTempNameLength =
    kTempPrefixLength + kTempRandomLength + kTempProofLength + kTempSuffixLength;

// How many fresh names are tried before a directory is taken to refuse them.
inline constexpr int kTempNameAttempts = 100;

// The random bytes one name is made from: one letter from each.
using TempRandom = std::array<uint8_t, kTempRandomLength>;

// The name made from `random`, its proof appended; nullopt when the digest
// cannot be had, and no name can then be proved.
std::optional<std::string> TemporaryNameFrom(const TempRandom& random);

// Whether `name` is one that TemporaryNameFrom makes.
bool IsTemporaryName(std::string_view name);

}  // namespace kestrel

#endif  // KESTREL_PUBLISH_TEMP_NAME_H_
