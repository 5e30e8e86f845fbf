#include "fixdb/keys.h"

#include <limits>

#include "text/numbers.h"
#include "text/text.h"

namespace kestrel {

std::u16string_view EntryKeyWord(EntryKey key) {
  switch (key) {
    case EntryKey::kAddr:
      return u"Addr";
    case EntryKey::kOld:
      return u"Old";
    case EntryKey::kNew:
      return u"New";
    case EntryKey::kMemo:
      return u"Memo";
  }
  return u"";
}

std::u16string EntryKeyName(EntryKey key, EntryNumber number) {
  return std::u16string(EntryKeyWord(key)) + Decimal(number);
}

namespace {

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace

KeyName ParseKeyName(std::u16string_view name) {
  KeyName parsed;
  if (SameIgnoringCase(name, kCountKey)) {
    parsed.kind = KeyName::Kind::kCount;
  } else if (SameIgnoringCase(name, kSizeKey)) {
    parsed.kind = KeyName::Kind::kSize;
  } else if (SameIgnoringCase(name, kSha256Key)) {
    parsed.kind = KeyName::Kind::kSha256;
  }
  if (parsed.kind != KeyName::Kind::kUnknown) return parsed;
  for (EntryKey key : kEntryKeys) {
    const std::u16string_view word = EntryKeyWord(key);
    if (name.size() <= word.size() || !SameIgnoringCase(name.substr(0, word.size()), word))
      continue;
    const std::u16string_view digits = name.substr(word.size());
    if (!IsDecimalDigits(digits)) return parsed;
    constexpr EntryNumber kMax = std::numeric_limits<EntryNumber>::max();
    parsed.kind = KeyName::Kind::kEntry;
    parsed.entry_key = key;
    parsed.number = ScanDigits(digits, 0, 10, kMax).Saturated(kMax);
    parsed.canonical = digits[0] != u'0';
    return parsed;
  }
  return parsed;
}

}  // namespace kestrel
