// Conversions between the tool's UTF-16 text and the byte strings that
// the console, the command line, file names and database files use.
#ifndef KESTREL_PLATFORM_TEXT_H_
#define KESTREL_PLATFORM_TEXT_H_

#include <string>
#include <string_view>

namespace kestrel {

// Decodes UTF-8. A byte that does not start a valid sequence becomes the
// lone surrogate U+DC00+byte, so that EncodeUtf8Escaped gives back exactly
// the same bytes: file names that are not valid UTF-8 still round-trip.
std::u16string DecodeUtf8Escaped(std::string_view bytes);

// The inverse of DecodeUtf8Escaped. Any other lone surrogate becomes U+FFFD.
std::string EncodeUtf8Escaped(std::u16string_view text);

// Plain UTF-8 for text that holds real UTF-16 (Windows): a lone surrogate
// becomes U+FFFD; an invalid byte on input becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view text);
std::u16string DecodeUtf8(std::string_view bytes);

// Decodes a database file: UTF-16LE after an FF FE mark (an odd last byte is
// dropped); otherwise UTF-8 with a leading UTF-8 mark skipped and every byte
// that is not valid UTF-8 read as its Windows-1252 character.
std::u16string DecodeProfileBytes(std::string_view bytes);

// ASCII-only lower-casing, as the profile API compares names.
char16_t AsciiLower(char16_t c);
std::u16string AsciiLower(std::u16string_view text);

}  // namespace kestrel

#endif  // KESTREL_PLATFORM_TEXT_H_
