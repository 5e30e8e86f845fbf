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
  // With 48 units allowed and a high surrogate at index 47, its other half falls past the cut, so
  // 47 are kept.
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
  // Goes by the uncut length, so a surrogate dropped from text that fits adds no dots.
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

// "entry 2", "entries 1 and 3", "entries 1 to 4, 6 and 9".
std::u16string NumbersText(const std::vector<EntryNumber>& numbers) {
  std::vector<std::u16string> parts;
  for (size_t i = 0; i < numbers.size();) {
    // A run grows only while the next number is exactly one higher: 1, 2, 3, 4, 6 gives "1 to 4"
    // and "6".
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    parts.push_back(j == i ? Decimal(numbers[i])
                           : Decimal(numbers[i]) + (j == i + 1 ? u" and " : u" to ") +
                                 Decimal(numbers[j]));
    i = j + 1;
  }
  // Goes by the numbers, not the parts: "1 to 4" is one part yet plural.
  std::u16string text = numbers.size() == 1 ? u"entry " : u"entries ";
  for (size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? u"" : i + 1 == parts.size() ? u" and " : u", ") + parts[i];
  return text;
}

// Built by append: gcc 12 takes "[" + text + "]" for an overlapping copy.
std::u16string Bracketed(std::u16string_view name) {
  std::u16string text = u"[";
  text += Shown(name);
  text += u"]";
  return text;
}

std::u16string AppliedText(const FixedState& fixed) {
  return NumbersText(fixed.applied) + (fixed.applied.size() == 1 ? u" is" : u" are") +
         u" applied and " + NumbersText(fixed.not_applied) +
         (fixed.not_applied.size() == 1 ? u" is" : u" are") + u" not";
}

std::u16string NeitherText(const FixedState& fixed) {
  switch (fixed.Neither() ? fixed.restored : FixedState::Restored::kUnbound) {
    case FixedState::Restored::kSizeDiffers:
      return u"its Size differs";
    case FixedState::Restored::kSha256Differs:
      return u"with the Old bytes put back its SHA256 differs";
    case FixedState::Restored::kUnbound:
    case FixedState::Restored::kMatches:
      break;
  }
  return {};
}

std::u16string RefusalText(CopyRefusal refusal, const std::u16string& output) {
  switch (refusal) {
    case CopyRefusal::kDirectoryAtName:
      return u"a directory is at " + output;
    case CopyRefusal::kReadOnlyAtName:
      return u"a read-only file is at " + output;
    case CopyRefusal::kReachedThroughName:
      return u"the image is reached through " + output;
    case CopyRefusal::kFolderNotWritable:
      return u"this user cannot create files in the folder of " + output;
    case CopyRefusal::kNone:
      break;
  }
  return {};
}

}  // namespace kestrel
