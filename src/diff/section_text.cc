#include "diff/section_text.h"

#include <algorithm>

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

namespace {

// The section's text in UTF-8 (a byte of the name that is not UTF-8 stays
// as it was); `memo(e)` is entry e's Memo value as written. Line by line,
// so that a section of a million entries is held once, in its smallest form.
template <typename Entry, typename Memo>
std::string Text(std::u16string_view name, uint64_t size, const Sha256Digest& sha256,
                 const std::vector<Entry>& entries, std::u16string_view line_break,
                 size_t memo_size, const Memo& memo) {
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
    line(EntryKeyName(EntryKey::kOld, number), e.OldText());
    line(EntryKeyName(EntryKey::kNew, number), e.NewText());
    line(EntryKeyName(EntryKey::kMemo, number), memo(e));
  }
  return text;
}

// A planned entry with the two files its bytes come from.
struct Between {
  const PlannedEntry& planned;
  std::string_view original, patched;
  const std::optional<uint32_t>& va;
  uint64_t offset;
  std::u16string Bytes(std::string_view file) const {
    return HexBytes(
        reinterpret_cast<const uint8_t*>(file.data() + static_cast<size_t>(planned.offset)),
        planned.length);
  }
  std::u16string OldText() const { return Bytes(original); }
  std::u16string NewText() const { return Bytes(patched); }
};

struct Given {
  const WrittenEntry& written;
  const std::optional<uint32_t>& va;
  uint64_t offset;
  static std::u16string Bytes(const std::string& bytes) {
    return HexBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::u16string OldText() const { return Bytes(written.old_bytes); }
  std::u16string NewText() const { return Bytes(written.new_bytes); }
};

// A value that the reader gives back as `value`: one it would trim or
// unquote is quoted.
std::u16string ValueReadAs(std::u16string_view value) {
  const bool trimmed = !value.empty() && (IsProfileBlank(value.front()) || IsProfileBlank(value.back()));
  const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                      value.back() == value.front();
  if (!trimmed && !quoted) return std::u16string(value);
  return u"\"" + std::u16string(value) + u"\"";
}

}  // namespace

std::string SectionText(const SectionContent& section, std::string_view original,
                        std::string_view patched, std::u16string_view line_break) {
  std::vector<Between> entries;
  entries.reserve(section.entries.size());
  for (const PlannedEntry& e : section.entries)
    entries.push_back({e, original, patched, e.va, e.offset});
  return Text(section.name, section.size, section.sha256, entries, line_break,
              section.memo ? section.memo->size() : 40, [&](const Between& e) { return section.memo ? *section.memo : EntryMemo(e.planned); });
}

std::string SectionText(std::u16string_view name, uint64_t size, const Sha256Digest& sha256,
                        const std::vector<WrittenEntry>& written, std::u16string_view line_break) {
  std::vector<Given> entries;
  entries.reserve(written.size());
  for (const WrittenEntry& e : written) entries.push_back({e, e.va, e.offset});
  size_t memo_size = 0;
  for (const WrittenEntry& e : written) memo_size = std::max(memo_size, e.memo.size() + 2);
  return Text(name, size, sha256, entries, line_break, memo_size, [](const Given& e) { return ValueReadAs(e.written.memo); });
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

namespace {

// Where each line of a database's text begins, in bytes, and where the
// next one does: lines end as the reader ends them, at CR LF, LF or a lone
// CR. The last entry is the end of the bytes.
std::vector<size_t> LineStarts(std::string_view bytes, TextEncoding encoding) {
  const size_t unit = encoding == TextEncoding::kUtf16Le ? 2 : 1;
  size_t at = MarkOf(encoding).size();
  auto unit_at = [&](size_t i) -> char16_t {
    if (unit == 1) return static_cast<unsigned char>(bytes[i]);
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
  };
  std::vector<size_t> starts = {at};
  while (at + unit <= bytes.size()) {
    const char16_t c = unit_at(at);
    at += unit;
    if (!IsBreak(c)) continue;
    if (c == u'\r' && at + unit <= bytes.size() && unit_at(at) == u'\n') at += unit;
    starts.push_back(at);
  }
  if (starts.back() != bytes.size()) starts.push_back(bytes.size());
  return starts;
}

}  // namespace

std::optional<StoredSection> FindStoredSection(std::string_view bytes, std::u16string_view name) {
  const ProfileFile profile = ProfileFile::FromBytes(std::string(bytes));
  const std::u16string wanted = AsciiLower(name);
  std::optional<StoredSection> found;
  size_t last = 0;  // its last line that is neither blank nor a comment
  profile.ForEachLine([&](const ProfileFile::Line& line) {
    using Kind = ProfileFile::Line::Kind;
    if (line.kind == Kind::kSection) {
      if (found) return false;
      if (AsciiLower(line.name) == wanted) {
        found = StoredSection{line.name, line.number};
        last = line.number;
      }
    } else if (found && (line.kind == Kind::kKey || line.kind == Kind::kOther)) {
      last = line.number;
    }
    return true;
  });
  if (!found) return std::nullopt;
  const std::vector<size_t> starts = LineStarts(bytes, profile.encoding());
  found->begin = starts[found->line - 1];
  found->end = starts[last];
  return found;
}

std::string ReplaceSection(std::string_view earlier, const StoredSection& stored,
                           std::u16string_view section, const DatabaseForm& form) {
  std::u16string text(section);
  if (text.empty() || !IsBreak(text.back())) text += form.line_break;
  std::string bytes(earlier.substr(0, stored.begin));
  bytes += EncodeText(text, form);
  bytes += earlier.substr(stored.end);
  return bytes;
}

}  // namespace kestrel
