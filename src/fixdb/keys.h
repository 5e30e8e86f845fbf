// The names of a section's keys: the vocabulary that the run's reader, the
// checker's lint and its report all speak, so that none of them can spell a
// key its own way.
#ifndef KESTREL_FIXDB_KEYS_H_
#define KESTREL_FIXDB_KEYS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// Entries are numbered from 1; a key name can carry any number, and the
// checker reads numbers far past what a run ever reaches.
using EntryNumber = uint64_t;

inline constexpr std::u16string_view kCountKey = u"Count";
// Bind a section to one exact input file.
inline constexpr std::u16string_view kSizeKey = u"Size";
inline constexpr std::u16string_view kSha256Key = u"SHA256";

// The four keys of each entry, named as a word and the entry's number.
enum class EntryKey { kAddr, kOld, kNew, kMemo };
inline constexpr EntryKey kEntryKeys[] = {EntryKey::kAddr, EntryKey::kOld, EntryKey::kNew,
                                          EntryKey::kMemo};

std::u16string_view EntryKeyWord(EntryKey key);

// "Addr" and 3 give "Addr3", never "Addr03".
std::u16string EntryKeyName(EntryKey key, EntryNumber number);

// What a key name in a section means, matched ignoring ASCII case as a run
// matches names.
struct KeyName {
  enum class Kind { kCount, kSize, kSha256, kEntry, kUnknown };
  Kind kind = Kind::kUnknown;
  EntryKey entry_key = EntryKey::kAddr;  // with kEntry
  EntryNumber number = 0;  // with kEntry; saturated at the largest value
  // With kEntry: written as a run asks for it (no leading zero, not 0), so
  // that a run can ever read it.
  bool canonical = false;
};
KeyName ParseKeyName(std::u16string_view name);

}  // namespace kestrel

#endif  // KESTREL_FIXDB_KEYS_H_
