// The values that bind a section to one exact input: its size in bytes and
// its SHA-256. Both are optional; a section without them matches any file
// of its base name whose Old bytes are there.
#ifndef KESTREL_FIXDB_BINDING_H_
#define KESTREL_FIXDB_BINDING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sha256.h"

namespace kestrel {

// A section's binding as read; an absent key (missing or empty) binds
// nothing.
struct Binding {
  std::optional<uint64_t> size;
  std::optional<Sha256Digest> sha256;
  bool empty() const { return !size && !sha256; }
};

// A Size value: decimal digits only (no sign, blank or other digit), up to
// 2^64 - 1. nullopt for anything else, the empty text included.
std::optional<uint64_t> ParseBindingSize(std::u16string_view text);

// A SHA256 value: exactly 64 hexadecimal digits, in either case. nullopt
// for anything else.
std::optional<Sha256Digest> ParseBindingSha256(std::u16string_view text);

// The 64 digits of `digest` in upper case, as a SHA256 value is written.
std::u16string FormatSha256(const Sha256Digest& digest);

}  // namespace kestrel

#endif  // KESTREL_FIXDB_BINDING_H_
