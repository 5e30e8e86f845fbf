/*
 * Converts between bytes and UTF-16 text, and formats numbers for display. The UTF-8 decoders
 * share one loop and differ in what an invalid byte becomes: an escape unit in 0xDC80..0xDCFF,
 * U+FFFD, or its Windows-1252 character. The escaping encoder turns such units back into the bytes
 * they stand for, so decoding and encoding with the Escaped functions gives back the same bytes,
 * while the plain encoder writes U+FFFD for them.
 */
#include "text/text.h"

#include <cstdint>

namespace kestrel {
namespace {

// Length of the valid UTF-8 sequence at bytes[i], or 0 when there is none;
// the code point goes to *cp. Overlong forms, surrogates and values past
// U+10FFFF are invalid.
size_t Utf8Sequence(std::string_view bytes, size_t i, char32_t* cp) {
  const auto b0 = static_cast<uint8_t>(bytes[i]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  char32_t value;
  // The least code point that needs this length. C0 80 would decode to 0, below 0x80, and is
  // refused as overlong.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, value = b0 & 0x1Fu, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, value = b0 & 0x0Fu, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, value = b0 & 0x07u, min = 0x10000;
  } else {
    // A continuation byte, or 0xF8 and up, cannot start a sequence.
    return 0;
  }
  if (bytes.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(bytes[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3Fu);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  *cp = value;
  return len;
}

// Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose top bits 0x3D
// give D83D and whose low ten bits 0x200 give DE00.
void AppendCodePoint(std::u16string* out, char32_t cp) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Spreads the code point over six-bit groups, high bits first: U+20AC becomes E2 82 AC. Surrogates
// are not refused here, so the caller has to replace them beforehand.
void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Windows-1252 for 0x80..0x9F; the five unassigned bytes keep their value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t Cp1252(uint8_t b) {
  if (b >= 0x80 && b < 0xA0) return kCp1252High[b - 0x80];
  return b;
}

template <typename OnInvalid>
std::u16string DecodeUtf8With(std::string_view bytes, OnInvalid on_invalid) {
  std::u16string out;
  // Enough for the whole result, as no byte yields more than one unit: even a four-byte sequence
  // makes only two.
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x80) {  // most text is ASCII
      out.push_back(b);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = Utf8Sequence(bytes, i, &cp);
    if (len == 0) {
      // Only one byte is given up, and decoding resumes at the next. E2 82 41 therefore gives two
      // invalid bytes and then the letter A.
      out.push_back(on_invalid(b));
      ++i;
    } else {
      AppendCodePoint(&out, cp);
      i += len;
    }
  }
  return out;
}

}  // namespace

std::u16string DecodeUtf8Escaped(std::string_view bytes) {
  return DecodeUtf8With(bytes, [](uint8_t b) {
    // ASCII never gets here, so b is at least 0x80 and the escape falls in 0xDC80..0xDCFF, which
    // valid UTF-8 yields only as the second half of a pair.
    return static_cast<char16_t>(0xDC00 + b);
  });
}

std::u16string DecodeUtf8(std::string_view bytes) {
  return DecodeUtf8With(bytes, [](uint8_t) { return char16_t{0xFFFD}; });
}

namespace {

void AppendUtf8With(std::string* out, std::u16string_view text, bool escapes) {
  for (size_t i = 0; i < text.size();) {
    // Runs of ASCII, which is nearly all of a report, are copied at once.
    size_t run = i;
    while (run < text.size() && text[run] < 0x80) ++run;
    if (run > i) {
      const size_t at = out->size();
      out->resize(at + (run - i));
      char* dest = out->data() + at;
      for (size_t k = i; k < run; ++k) *dest++ = static_cast<char>(text[k]);
      i = run;
      continue;
    }
    const char16_t c = text[i++];
    // The pair test must come before the escape test: a low surrogate right after a high one
    // belongs to a character, even when its value lies in the escape range.
    if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 &&
        text[i] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t{c} - 0xD800) << 10) +
                          (char32_t{text[i]} - 0xDC00));
      ++i;
    } else if (escapes && c >= 0xDC80 && c <= 0xDCFF) {
      out->push_back(static_cast<char>(c - 0xDC00));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, c);
    }
  }
}

}  // namespace

std::string EncodeUtf8Escaped(std::u16string_view text) {
  std::string out;
  AppendUtf8With(&out, text, true);
  return out;
}

void AppendUtf8Escaped(std::string* out, std::u16string_view text) {
  AppendUtf8With(out, text, true);
}

std::string EncodeUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf8With(&out, text, false);
  return out;
}

void AppendUtf8(std::string* out, std::u16string_view text) {
  AppendUtf8With(out, text, false);
}

// The width is a minimum: 7 at width 2 gives 07, and longer numbers are not cut.
std::u16string Decimal(uint64_t value, size_t width) {
  const std::string digits = std::to_string(value);
  std::u16string text(digits.size() < width ? width - digits.size() : 0, u'0');
  text.append(digits.begin(), digits.end());
  return text;
}

std::u16string Hex(uint64_t value, size_t width) {
  std::u16string text;
  // The body runs once even for zero, which therefore gives one digit rather than empty text.
  do {
    text.insert(text.begin(), u"0123456789ABCDEF"[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (text.size() < width) text.insert(0, width - text.size(), u'0');
  return text;
}

std::u16string HexBytes(const uint8_t* bytes, size_t length, std::u16string_view separator) {
  std::u16string text;
  text.reserve(length * (2 + separator.size()));
  for (size_t i = 0; i < length; ++i) {
    if (i) text += separator;
    text += Hex(bytes[i], 2);
  }
  return text;
}

std::u16string Plural(uint64_t n, std::u16string_view one, std::u16string_view many) {
  return Decimal(n) + u" " + std::u16string(n == 1 ? one : many);
}

// Goes by the mark alone: without one the bytes count as UTF-8, whether or not they are valid.
TextEncoding DetectTextEncoding(std::string_view bytes) {
  if (bytes.starts_with(kUtf16LeMark)) return TextEncoding::kUtf16Le;
  if (bytes.starts_with(kUtf8Mark)) return TextEncoding::kUtf8WithMark;
  return TextEncoding::kUtf8;
}

std::string_view MarkOf(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf16Le: return kUtf16LeMark;
    case TextEncoding::kUtf8WithMark: return kUtf8Mark;
    case TextEncoding::kUtf8: break;
  }
  return {};
}

size_t FindInvalidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    // For ASCII the decoder is skipped and cp stays unset, which is harmless as only the length is
    // used.
    const size_t len = static_cast<uint8_t>(bytes[i]) < 0x80 ? 1 : Utf8Sequence(bytes, i, &cp);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::u16string DecodeUtf16Le(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // An odd byte at the end is dropped. A mark at the front is not skipped but decoded like other
  // units.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(
        static_cast<uint8_t>(bytes[i]) |
        (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  return out;
}

std::u16string DecodeUtf8Cp1252(std::string_view bytes) {
  return DecodeUtf8With(bytes, Cp1252);
}

std::u16string EscapedBytesAsCp1252(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= 0xDC80 && c <= 0xDCFF) c = Cp1252(static_cast<uint8_t>(c - 0xDC00));
  }
  return out;
}

// Yields one unit per call, by the same rules as DecodeUtf8Cp1252. A code point above U+FFFF takes
// two calls: the first returns the high surrogate and keeps the low one in pending_, where 0 can
// mean none because a low surrogate is never 0.
bool Utf8Cp1252Cursor::NextSlow(char16_t* unit) {
  // This comes before the end test, since pos_ is already past a final pair while its second half
  // is still owed.
  if (pending_ != 0) {
    *unit = pending_;
    pending_ = 0;
    return true;
  }
  if (pos_ >= bytes_.size()) return false;
  const auto b = static_cast<uint8_t>(bytes_[pos_]);
  char32_t cp = 0;
  const size_t len = b < 0x80 ? 1 : Utf8Sequence(bytes_, pos_, &cp);
  // Length 1 arises only from ASCII here; a byte of 0x80 and up gives 0 or at least 2.
  if (len <= 1) {
    *unit = len == 0 ? Cp1252(b) : b;
    ++pos_;
    return true;
  }
  pos_ += len;
  if (cp < 0x10000) {
    *unit = static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    *unit = static_cast<char16_t>(0xD800 + (cp >> 10));
    pending_ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
  return true;
}

std::u16string AsciiLower(std::u16string_view text) {
  std::u16string out(text);
  // This calls the overload for a single character, not this function again.
  for (char16_t& c : out) c = AsciiLower(c);
  return out;
}

}  // namespace kestrel
