// Reading numbers out of text. Every number of a database is read with
// ScanDigits; the rules around it (a sign, a prefix, what a value past
// the limit becomes) are each reader's own.
#ifndef KESTREL_TEXT_NUMBERS_H_
#define KESTREL_TEXT_NUMBERS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrel {

// The value of `c` as a digit of `base` (2 to 16; letters in either case),
// or -1 when it is none.
int DigitValue(char16_t c, unsigned base);

// The digits of `base` at `position`, as many as come.
struct DigitRun {
  size_t end = 0;        // the first character not taken
  uint64_t wrapped = 0;  // the value modulo 2^64 (and so modulo 2^32)
  bool past_limit = false;  // the value is above the limit asked for
  // The value, or the limit when it is past it.
  uint64_t Saturated(uint64_t limit) const { return past_limit ? limit : wrapped; }
};
DigitRun ScanDigits(std::u16string_view text, size_t position, unsigned base, uint64_t limit);

// Whether `text` is one or more decimal digits and nothing else.
bool IsDecimalDigits(std::u16string_view text);

}  // namespace kestrel

#endif  // KESTREL_TEXT_NUMBERS_H_
