// Conversions between the tool's UTF-16 text and the byte strings that
// the console, the command line, file names and database files use.
#ifndef KESTREL_TEXT_TEXT_H_
#define KESTREL_TEXT_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

// Decodes UTF-8. A byte that does not start a valid sequence becomes the
// lone surrogate U+DC00+byte, so that EncodeUtf8Escaped gives back exactly
// the same bytes: file names that are not valid UTF-8 still round-trip.
std::u16string DecodeUtf8Escaped(std::string_view bytes);

// The inverse of DecodeUtf8Escaped. Any other lone surrogate becomes U+FFFD.
std::string EncodeUtf8Escaped(std::u16string_view text);
void AppendUtf8Escaped(std::string* out, std::u16string_view text);

// Plain UTF-8 for text that holds real UTF-16 (Windows): a lone surrogate
// becomes U+FFFD; an invalid byte on input becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view text);
void AppendUtf8(std::string* out, std::u16string_view text);
std::u16string DecodeUtf8(std::string_view bytes);

// "%llu", zero-padded to `width` digits.
std::u16string Decimal(uint64_t value, size_t width = 1);
// "%llX": upper-case hexadecimal, zero-padded to `width` digits.
std::u16string Hex(uint64_t value, size_t width);
// Bytes as two upper-case hexadecimal digits each, `separator` between
// them: "EB 0C" as a byte list is written, or a digest's digits run on.
std::u16string HexBytes(const uint8_t* bytes, size_t length,
                        std::u16string_view separator = u" ");
// "1 byte", "3 bytes": `n` and the word for it.
std::u16string Plural(uint64_t n, std::u16string_view one, std::u16string_view many);

// How the bytes of a text file (a database) are read: UTF-16LE after its
// FF FE mark, otherwise UTF-8, its EF BB BF mark skipped where it has one.
enum class TextEncoding { kUtf8, kUtf8WithMark, kUtf16Le };
inline constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
TextEncoding DetectTextEncoding(std::string_view bytes);
// The mark's bytes, empty for kUtf8.
std::string_view MarkOf(TextEncoding encoding);

// The offset of the first byte that does not start a valid UTF-8 sequence
// (overlong forms, surrogates and cut sequences included); npos when all of
// `bytes` is UTF-8.
size_t FindInvalidUtf8(std::string_view bytes);

// UTF-16LE bytes as text; an odd last byte is dropped.
std::u16string DecodeUtf16Le(std::string_view bytes);

// UTF-8 in which every byte that is not valid UTF-8 is read as its
// Windows-1252 character: the reading of a database piece by piece.
std::u16string DecodeUtf8Cp1252(std::string_view bytes);

// Text from DecodeUtf8Escaped with every escaped byte read as its
// Windows-1252 character: a file name that is not UTF-8, looked up the way
// a database reads the same bytes.
std::u16string EscapedBytesAsCp1252(std::u16string_view text);

// Walks bytes one UTF-16 unit at a time exactly as DecodeUtf8Cp1252 decodes
// them, without building the string.
class Utf8Cp1252Cursor {
 public:
  explicit Utf8Cp1252Cursor(std::string_view bytes) : bytes_(bytes) {}
  // The next unit; false at the end.
  bool Next(char16_t* unit) {
    if (pending_ == 0 && pos_ < bytes_.size() &&
        static_cast<unsigned char>(bytes_[pos_]) < 0x80) {
      *unit = static_cast<char16_t>(bytes_[pos_++]);
      return true;
    }
    return NextSlow(unit);
  }

 private:
  bool NextSlow(char16_t* unit);
  std::string_view bytes_;
  size_t pos_ = 0;
  char16_t pending_ = 0;  // the low half of a surrogate pair
};

// ASCII-only lower-casing, as the profile API compares names.
inline char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}
std::u16string AsciiLower(std::u16string_view text);

}  // namespace kestrel

#endif  // KESTREL_TEXT_TEXT_H_
