/*
 * Scans digits in a given base, noting when the value passes a limit.
 */
#include "text/numbers.h"

namespace kestrel {

int DigitValue(char16_t c, unsigned base) {
  int value = -1;
  if (c >= u'0' && c <= u'9') value = c - u'0';
  if (c >= u'a' && c <= u'z') value = c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') value = c - u'A' + 10;
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

DigitRun ScanDigits(std::u16string_view text, size_t position, unsigned base, uint64_t limit) {
  DigitRun run;
  run.end = position;
  for (int d; run.end < text.size() && (d = DigitValue(text[run.end], base)) >= 0; ++run.end) {
    // Tests before multiplying, so nothing overflows unseen: with limit 255, "256" has 25 so far,
    // and 25 > (255 - 6) / 10 = 24. The first comparison keeps limit - digit from wrapping.
    const auto digit = static_cast<uint64_t>(d);
    // While not past the limit, `wrapped` is the exact value.
    if (digit > limit || run.wrapped > (limit - digit) / base) run.past_limit = true;
    run.wrapped = run.wrapped * base + digit;
  }
  return run;
}

bool IsDecimalDigits(std::u16string_view text) {
  return !text.empty() && ScanDigits(text, 0, 10, UINT64_MAX).end == text.size();
}

}  // namespace kestrel
