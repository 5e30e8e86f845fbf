#include "check/text_format.h"

#include <string>

namespace kestrel {
std::u16string HexBytes(const uint8_t* bytes, size_t length) {
  std::u16string text;
  for (size_t i = 0; i < length; ++i) {
    if (i) text.push_back(u' ');
    text += Hex(bytes[i], 2);
  }
  return text;
}

std::u16string HexBytes(const BytePattern& pattern) {
  return HexBytes(pattern.bytes, pattern.length);
}

std::u16string Shown(std::u16string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == kMaxShownUnits) {
      out += u"...";
      break;
    }
    const char16_t c = text[i];
    if (c < 0x20 || c == 0x7F) {
      out += u"\\x" + Hex(c, 2);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::u16string Quote(std::u16string_view text) {
  std::u16string quoted(1, u'"');
  quoted += Shown(text);
  quoted.push_back(u'"');
  return quoted;
}

}  // namespace kestrel
