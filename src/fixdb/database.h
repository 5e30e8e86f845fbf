// Locating the fix database and reading a section's count and entries.
#ifndef KESTREL_FIXDB_DATABASE_H_
#define KESTREL_FIXDB_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fixdb/binding.h"
#include "fixdb/fix_entry.h"
#include "fixdb/keys.h"
#include "platform/platform.h"

namespace kestrel {

inline constexpr char16_t kDatabaseName[] = u"Kestrel.ini";

// Buffer sizes of the run's profile reads, terminating zero included: an
// Addr value is read to 15 characters, any other to 127.
inline constexpr size_t kAddrBuffer = 16;
inline constexpr size_t kValueBuffer = 128;

// "Kestrel.ini" in the directory of the running executable. Empty when the
// executable's path cannot be had; `*too_long` when it had to be cut.
std::u16string LocateFixDatabase(FileSystem& files, bool* too_long);

// The section's Count, or -1 when the file, the section or the key is
// missing.
int32_t ReadFixCount(ProfileSource& profile, const std::u16string& path,
                     const std::u16string& section);

// Reads and parses the section's Size and SHA256. A missing key and an
// empty value are both absent. On a value that cannot be parsed, returns
// false with the key's name in `*bad_key` (checked Size, then SHA256).
bool ReadBinding(ProfileSource& profile, const std::u16string& path,
                 const std::u16string& section, Binding* binding, std::u16string* bad_key);

// Reads and parses the four keys of entry `number`. On an entry that cannot
// be parsed, returns false with the offending key's name in `*bad_key`
// (checked in the order Addr, Old, New).
bool ReadFixEntry(ProfileSource& profile, const std::u16string& path,
                  const std::u16string& section, EntryNumber number, FixEntry* entry,
                  std::u16string* bad_key);

}  // namespace kestrel

#endif  // KESTREL_FIXDB_DATABASE_H_
