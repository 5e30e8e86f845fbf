// Locating the fix database and reading a section's count and entries.
#ifndef KESTREL_FIXDB_DATABASE_H_
#define KESTREL_FIXDB_DATABASE_H_

#include <cstdint>
#include <string>

#include "fixdb/fix_entry.h"
#include "platform/platform.h"

namespace kestrel {

inline constexpr char16_t kDatabaseName[] = u"Kestrel.ini";

// "Kestrel.ini" in the directory of the running executable. Empty when the
// executable's path cannot be had; `*too_long` when it had to be cut.
std::u16string LocateFixDatabase(Platform& platform, bool* too_long);

// The section's Count, or -1 when the file, the section or the key is
// missing.
int32_t ReadFixCount(Platform& platform, const std::u16string& path,
                     const std::u16string& section);

// Reads and parses the four keys of entry `number`. On an entry that cannot
// be parsed, returns false with the offending key's name in `*bad_key`
// (checked in the order Addr, Old, New).
bool ReadFixEntry(Platform& platform, const std::u16string& path,
                  const std::u16string& section, int64_t number, FixEntry* entry,
                  std::u16string* bad_key);

}  // namespace kestrel

#endif  // KESTREL_FIXDB_DATABASE_H_
