#include "diff/section_text.h"

#include "check/text_format.h"
#include "fixdb/binding.h"
#include "fixdb/keys.h"
#include "text/text.h"

namespace kestrel {
namespace {

bool IsBreak(char16_t c) { return c == u'\n' || c == u'\r'; }

// The database's text without its mark, as far as line breaks go: a
// UTF-8 file's bytes stand for themselves there.
std::u16string Text(std::string_view bytes, TextEncoding encoding) {
  bytes.remove_prefix(MarkOf(encoding).size());
  return encoding == TextEncoding::kUtf16Le ? DecodeUtf16Le(bytes) : DecodeUtf8Cp1252(bytes);
}

std::u16string_view WithoutLastBreak(std::u16string_view text) {
  if (text.ends_with(u"\r\n")) return text.substr(0, text.size() - 2);
  if (!text.empty() && IsBreak(text.back())) return text.substr(0, text.size() - 1);
  return text;
}

}  // namespace

std::u16string EntryMemo(const PlannedEntry& entry) {
  // Named by the address its Addr names, so that the two never disagree.
  const std::u16string where =
      entry.va ? u"VA " + Hex(*entry.va, 8) : u"FA " + Hex(entry.offset, 8);
  if (entry.changed == entry.length) return Plural(entry.changed, u"byte", u"bytes") + u" at " + where;
  return Plural(entry.changed, u"byte changed", u"bytes changed") + u" in " +
         Decimal(entry.length) + u" at " + where;
}

std::string SectionText(const SectionContent& section, std::string_view original,
                        std::string_view patched, std::u16string_view line_break) {
  // Line by line into UTF-8: a section of a million entries is held once,
  // in its smallest form.
  std::string text;
  // Room for every line at its longest, so that the text is never moved.
  const size_t memo = section.memo ? 3 * section.memo->size() : 40;
  text.reserve(200 + section.entries.size() * (2 * (12 + 3 * BytePattern::kCapacity) + 30 + memo));
  std::u16string piece;
  auto line = [&](std::u16string_view key, std::u16string_view value) {
    piece.assign(key);
    piece += u"=";
    piece += value;
    piece += line_break;
    text += EncodeUtf8Escaped(piece);
  };
  piece = u"[" + section.name + u"]";
  piece += line_break;
  text += EncodeUtf8Escaped(piece);
  line(kCountKey, Decimal(section.entries.size()));
  line(kSizeKey, Decimal(section.size));
  line(kSha256Key, FormatSha256(section.sha256));
  EntryNumber number = 0;
  for (const PlannedEntry& e : section.entries) {
    ++number;
    const auto at = static_cast<size_t>(e.offset);
    line(EntryKeyName(EntryKey::kAddr, number),
         e.va ? u"VA:" + Hex(*e.va, 8) : u"FA:" + Hex(e.offset, 8));
    line(EntryKeyName(EntryKey::kOld, number),
         HexBytes(reinterpret_cast<const uint8_t*>(original.data() + at), e.length));
    line(EntryKeyName(EntryKey::kNew, number),
         HexBytes(reinterpret_cast<const uint8_t*>(patched.data() + at), e.length));
    line(EntryKeyName(EntryKey::kMemo, number), section.memo ? *section.memo : EntryMemo(e));
  }
  return text;
}

DatabaseForm FormOf(std::string_view bytes, std::u16string_view fallback) {
  DatabaseForm form;
  form.encoding = DetectTextEncoding(bytes);
  form.line_break = fallback;
  const std::u16string text = Text(bytes, form.encoding);
  const size_t at = text.find_first_of(u"\r\n");
  if (at != std::u16string::npos) {
    form.line_break = text.compare(at, 2, u"\r\n") == 0 ? u"\r\n" : text.substr(at, 1);
  }
  return form;
}

std::string EncodeText(std::u16string_view text, const DatabaseForm& form) {
  if (form.encoding != TextEncoding::kUtf16Le) return EncodeUtf8Escaped(text);
  std::string bytes;
  bytes.reserve(2 * text.size());
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::string AddSection(std::string_view earlier, std::u16string_view section,
                       const DatabaseForm& form) {
  const std::u16string text = Text(earlier, form.encoding);
  std::u16string before;
  if (!text.empty()) {
    if (!IsBreak(text.back())) before += form.line_break;
    // A blank line between the last section and this one.
    const std::u16string ended = text + before;
    const std::u16string_view rest = WithoutLastBreak(ended);
    if (!rest.empty() && !IsBreak(rest.back())) before += form.line_break;
  }
  std::string bytes(earlier);
  bytes += EncodeText(before + std::u16string(section), form);
  return bytes;
}

}  // namespace kestrel
