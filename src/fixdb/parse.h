// The number, byte-list and address grammars of the fix database.
#ifndef KESTREL_FIXDB_PARSE_H_
#define KESTREL_FIXDB_PARSE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "fixdb/fix_entry.h"

namespace kestrel {

struct HexScan {
  uint32_t value = 0;
  size_t end = 0;  // first character not taken
};

// Scans one hexadecimal number at `position`: white space, one sign, an
// optional 0x, then digits saturating at FFFFFFFF; a "-" negates modulo
// 2^32. With no digit the value is 0 and `end` is `position` itself.
HexScan ParseHexNumber(std::u16string_view text, size_t position);

// The longest byte list that is read at all: 32 two-digit bytes with single
// separators.
inline constexpr size_t kMaxByteListLength = 95;

// One number of a byte list, as ParseBytePattern takes it.
struct ByteListItem {
  size_t begin = 0;  // where its text starts, after the separator before it
  HexScan scan;      // scan.end == begin: no digits, the number reads as 00
};

// Calls `fn` with each number of the list in order until it returns false;
// never for a text longer than kMaxByteListLength. Tools that judge a list
// see exactly the numbers a run sees.
void ForEachByteListItem(std::u16string_view text,
                         const std::function<bool(const ByteListItem&)>& fn);

// Numbers each followed by one separator character. nullopt, which makes
// the entry invalid, for a text longer than 95 characters and for one that
// yields more than 32 bytes, which no pattern can hold: a list cut short
// would check or write other bytes than its author wrote.
std::optional<BytePattern> ParseBytePattern(std::u16string_view text);

// The characters of an address before its number; the first one decides
// whether the address is virtual.
inline constexpr size_t kFixTagLength = 3;

// A three-character tag, then a number. Only an upper-case "V" as the first
// character makes the address virtual. nullopt for a text shorter than the
// tag, which has no number at all.
std::optional<FixAddress> ParseFixAddress(std::u16string_view text);

}  // namespace kestrel

#endif  // KESTREL_FIXDB_PARSE_H_
