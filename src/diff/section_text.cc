#include "diff/section_text.h"

#include <algorithm>

#include "check/text_format.h"
#include "fixdb/binding.h"
#include "fixdb/keys.h"
#include "text/text.h"

namespace kestrel {
namespace {

bool IsBreak(char16_t c) { return c == u'\n' || c == u'\r'; }

// The database's text units after its mark, read in place as far as line
// breaks go: in UTF-8 a break is an ASCII byte, never part of a longer
// character, so every other byte stands for a unit that is no break.
class Units {
 public:
  Units(std::string_view bytes, TextEncoding encoding)
      : bytes_(bytes.substr(std::min(bytes.size(), MarkOf(encoding).size()))),
        width_(encoding == TextEncoding::kUtf16Le ? 2 : 1) {}
  size_t size() const { return bytes_.size() / width_; }
  char16_t operator[](size_t i) const {
    const auto low = static_cast<unsigned char>(bytes_[i * width_]);
    if (width_ == 1) return low < 0x80 ? low : u'?';
    return static_cast<char16_t>(low | static_cast<unsigned char>(bytes_[i * width_ + 1]) << 8);
  }

 private:
  std::string_view bytes_;
  size_t width_;
};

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

namespace {

// Where a section's entries take their text from: those read off two files,
// the files and the memo given for every entry, if any.
struct TwoFiles {
  std::string_view original, patched;
  const std::optional<std::u16string>& memo;
};
// Those that hold their own bytes and memo need nothing else.
struct Held {};

std::u16string BytesAt(std::string_view file, const PlannedEntry& e) {
  return HexBytes(reinterpret_cast<const uint8_t*>(file.data() + static_cast<size_t>(e.offset)),
                  e.length);
}
std::u16string OldText(const PlannedEntry& e, const TwoFiles& from) {
  return BytesAt(from.original, e);
}
std::u16string NewText(const PlannedEntry& e, const TwoFiles& from) {
  return BytesAt(from.patched, e);
}
std::u16string Memo(const PlannedEntry& e, const TwoFiles& from) {
  return from.memo ? *from.memo : EntryMemo(e);
}

std::u16string Bytes(const std::string& bytes) {
  return HexBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
std::u16string OldText(const WrittenEntry& e, Held) { return Bytes(e.old_bytes); }
std::u16string NewText(const WrittenEntry& e, Held) { return Bytes(e.new_bytes); }

// A value that the reader gives back as `value`: one it would trim or
// unquote is quoted.
std::u16string ValueReadAs(std::u16string_view value) {
  const bool trimmed = !value.empty() && (IsProfileBlank(value.front()) || IsProfileBlank(value.back()));
  const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                      value.back() == value.front();
  if (!trimmed && !quoted) return std::u16string(value);
  return u"\"" + std::u16string(value) + u"\"";
}

std::u16string Memo(const WrittenEntry& e, Held) { return ValueReadAs(e.memo); }

// The section's text in UTF-8 (a byte of the name that is not UTF-8 stays
// as it was), each entry's values as OldText, NewText and Memo give them
// from `from`. Line by line, so that a section of a million entries is
// held once, in its smallest form.
template <typename Entry, typename From>
std::string Text(std::u16string_view name, uint64_t size, const Sha256Digest& sha256,
                 const std::vector<Entry>& entries, std::u16string_view line_break,
                 size_t memo_size, const From& from) {
  std::string text;
  // Room for every line at its longest, so that the text is never moved.
  text.reserve(200 + entries.size() * (2 * (12 + 3 * BytePattern::kCapacity) + 30 + 3 * memo_size));
  std::u16string piece;
  auto line = [&](std::u16string_view key, std::u16string_view value) {
    piece.assign(key);
    piece += u"=";
    piece += value;
    piece += line_break;
    text += EncodeUtf8Escaped(piece);
  };
  piece = u"[";
  piece += name;
  piece += u"]";
  piece += line_break;
  text += EncodeUtf8Escaped(piece);
  line(kCountKey, Decimal(entries.size()));
  line(kSizeKey, Decimal(size));
  line(kSha256Key, FormatSha256(sha256));
  EntryNumber number = 0;
  for (const Entry& e : entries) {
    ++number;
    line(EntryKeyName(EntryKey::kAddr, number),
         e.va ? u"VA:" + Hex(*e.va, 8) : u"FA:" + Hex(e.offset, 8));
    line(EntryKeyName(EntryKey::kOld, number), OldText(e, from));
    line(EntryKeyName(EntryKey::kNew, number), NewText(e, from));
    line(EntryKeyName(EntryKey::kMemo, number), Memo(e, from));
  }
  return text;
}

}  // namespace

std::string SectionText(const SectionContent& section, std::string_view original,
                        std::string_view patched, std::u16string_view line_break) {
  return Text(section.name, section.size, section.sha256, section.entries, line_break,
              section.memo ? section.memo->size() : 40,
              TwoFiles{original, patched, section.memo});
}

std::string SectionText(std::u16string_view name, uint64_t size, const Sha256Digest& sha256,
                        const std::vector<WrittenEntry>& entries, std::u16string_view line_break) {
  size_t memo_size = 0;
  for (const WrittenEntry& e : entries) memo_size = std::max(memo_size, e.memo.size() + 2);
  return Text(name, size, sha256, entries, line_break, memo_size, Held{});
}

DatabaseForm FormOf(std::string_view bytes, std::u16string_view fallback) {
  DatabaseForm form;
  form.encoding = DetectTextEncoding(bytes);
  form.line_break = fallback;
  // Read up to the first break only: a large database costs no copy.
  const Units text(bytes, form.encoding);
  for (size_t at = 0; at < text.size(); ++at) {
    if (!IsBreak(text[at])) continue;
    const bool pair = text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n';
    form.line_break = pair ? u"\r\n" : std::u16string(1, text[at]);
    break;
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

DatabaseEdit AddSection(std::string_view earlier, std::u16string_view section,
                        const DatabaseForm& form) {
  // Only the last units decide: WithoutLastBreak takes at most two.
  const Units units(earlier, form.encoding);
  std::u16string text;
  for (size_t i = units.size() - std::min<size_t>(units.size(), 3); i < units.size(); ++i)
    text.push_back(units[i]);
  std::u16string before;
  if (!text.empty()) {
    if (!IsBreak(text.back())) before += form.line_break;
    // A blank line between the last section and this one.
    const std::u16string ended = text + before;
    const std::u16string_view rest = WithoutLastBreak(ended);
    if (!rest.empty() && !IsBreak(rest.back())) before += form.line_break;
  }
  return DatabaseEdit{earlier, EncodeText(before + std::u16string(section), form), {}};
}

std::optional<StoredSection> FindStoredSection(std::string_view bytes, std::u16string_view name) {
  // One pass over the bytes in place, reading lines as the profile reader
  // does: a database of millions of lines costs no memory for them.
  const TextEncoding encoding = DetectTextEncoding(bytes);
  const size_t unit = encoding == TextEncoding::kUtf16Le ? 2 : 1;
  const size_t size = bytes.size();
  auto unit_at = [&](size_t i) -> char16_t {
    if (unit == 1) return static_cast<unsigned char>(bytes[i]);
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
  };
  auto decoded = [&](size_t from, size_t to) {
    const std::string_view units = bytes.substr(from, to - from);
    return unit == 2 ? DecodeUtf16Le(units) : DecodeUtf8Cp1252(units);
  };
  const std::u16string wanted = AsciiLower(name);
  std::optional<StoredSection> found;
  size_t number = 0;
  for (size_t at = MarkOf(encoding).size(); at + unit <= size;) {
    const size_t begin = at;
    ++number;
    size_t first = begin;  // its first unit that is not blank
    while (first + unit <= size && IsProfileBlank(unit_at(first))) first += unit;
    size_t stop = first;  // where its line break begins
    while (stop + unit <= size && !IsBreak(unit_at(stop))) stop += unit;
    // Past its line break: CR LF, LF or a lone CR; the end of the bytes
    // when it has none.
    at = size;
    if (stop + unit <= size) {
      at = stop + unit;
      if (unit_at(stop) == u'\r' && at + unit <= size && unit_at(at) == u'\n') at += unit;
    }
    if (first == stop) continue;  // blank
    const char16_t lead = unit_at(first);
    if (lead == u';') continue;  // a comment
    if (lead != u'[') {
      if (found) found->end = at;  // a key, or some other text
      continue;
    }
    if (found) break;  // the next section's header
    // The name runs to the first "]", else to the end of the line, less
    // the blanks around it.
    size_t name_begin = first + unit, name_end = name_begin;
    while (name_end < stop && unit_at(name_end) != u']') name_end += unit;
    while (name_begin < name_end && IsProfileBlank(unit_at(name_begin))) name_begin += unit;
    while (name_end > name_begin && IsProfileBlank(unit_at(name_end - unit))) name_end -= unit;
    std::u16string header = decoded(name_begin, name_end);
    if (AsciiLower(header) == wanted) found = StoredSection{std::move(header), number, begin, at};
  }
  return found;
}

DatabaseEdit ReplaceSection(std::string_view earlier, const StoredSection& stored,
                            std::u16string_view section, const DatabaseForm& form) {
  std::u16string text(section);
  if (text.empty() || !IsBreak(text.back())) text += form.line_break;
  return DatabaseEdit{earlier.substr(0, stored.begin), EncodeText(text, form),
                      earlier.substr(stored.end)};
}

}  // namespace kestrel
