#include "check/text_format.h"

#include <string>

namespace kestrel {

std::u16string FileOffsetText(uint64_t offset) { return u"file offset " + Hex(offset, 8); }

std::u16string HexBytes(const BytePattern& pattern) {
  return HexBytes(pattern.bytes, pattern.length);
}

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

void AppendOneLine(std::u16string* out, std::u16string_view text) {
  for (const char16_t c : text) {
    if (c < 0x20 || c == 0x7F) {
      *out += u"\\x" + Hex(c, 2);
    } else {
      out->push_back(c);
    }
  }
}

}  // namespace

std::u16string_view CutAtCharacter(std::u16string_view text, size_t units) {
  if (text.size() <= units) return text;
  if (units > 0 && IsHighSurrogate(text[units - 1])) --units;
  return text.substr(0, units);
}

std::u16string_view WithoutCutHalf(std::u16string_view text) {
  if (!text.empty() && IsHighSurrogate(text.back())) text.remove_suffix(1);
  return text;
}

std::u16string Shown(std::u16string_view text) {
  std::u16string out;
  // A value the run's buffer cut can end in half a character too.
  AppendOneLine(&out, WithoutCutHalf(CutAtCharacter(text, kMaxShownUnits)));
  if (text.size() > kMaxShownUnits) out += u"...";
  return out;
}

std::u16string OneLine(std::u16string_view text) {
  std::u16string out;
  AppendOneLine(&out, text);
  return out;
}

std::u16string Quote(std::u16string_view text) {
  std::u16string quoted(1, u'"');
  quoted += Shown(text);
  quoted.push_back(u'"');
  return quoted;
}

}  // namespace kestrel
