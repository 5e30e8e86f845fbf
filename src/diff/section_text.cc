#include "diff/section_text.h"

#include <algorithm>
#include <cstring>

#include "check/text_format.h"
#include "fixdb/binding.h"
#include "fixdb/keys.h"
#include "text/text.h"

namespace kestrel {
namespace {

bool IsBreak(char16_t c) { return c == u'\n' || c == u'\r'; }

// The first CR or LF in `p` from `i` on, else `n`: eight bytes at a time.
size_t NextBreak(const char* p, size_t i, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  auto has_zero = [](uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (has_zero(word ^ (kOnes * '\n')) || has_zero(word ^ (kOnes * '\r'))) break;
  }
  while (i < n && p[i] != '\n' && p[i] != '\r') ++i;
  return i;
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

DatabaseScan::DatabaseScan(const std::vector<std::u16string>& names, std::u16string_view fallback)
    : fallback_(fallback), found_(names.size()), left_(names.size()) {
  size_t longest = 0;
  for (const std::u16string& name : names) {
    wanted_.push_back(AsciiLower(name));
    longest = std::max(longest, name.size());
  }
  // A unit takes at most three bytes in UTF-8 and two in UTF-16.
  name_cap_ = 4 * longest + 4;
}

void DatabaseScan::Feed(std::string_view bytes) {
  const size_t kept = std::min(bytes.size(), kHead - head_.size());
  head_.append(bytes.substr(0, kept));
  if (!started_) {
    // Its encoding is in its first three bytes.
    if (head_.size() < 3) return;
    Start();
    bytes.remove_prefix(kept);
  }
  Consume(bytes);
  size_t held = head_.size() + name_.size() + blanks_.size() + recent_.size();
  for (const auto& found : found_) held += found ? 2 * found->name.size() : 0;
  most_held_ = std::max(most_held_, held);
}

void DatabaseScan::Start() {
  started_ = true;
  encoding_ = DetectTextEncoding(head_);
  width_ = encoding_ == TextEncoding::kUtf16Le ? 2 : 1;
  skip_ = MarkOf(encoding_).size();
  Consume(head_);
}

void DatabaseScan::Consume(std::string_view bytes) {
  const uint64_t base = pos_;
  pos_ += bytes.size();
  size_t i = std::min(skip_, bytes.size());
  skip_ -= i;
  const std::string_view content = bytes.substr(i);
  recent_ += content.substr(content.size() - std::min<size_t>(content.size(), 8));
  recent_.erase(0, recent_.size() - std::min<size_t>(recent_.size(), 8));
  const size_t n = bytes.size();
  if (width_ == 2) {
    for (; i < n && !done_; ++i) {
      if (carry_ < 0 && phase_ == Phase::kRest) {
        // Straight to the next unit that is a break.
        while (i + 1 < n && !(bytes[i + 1] == '\0' && IsBreak(static_cast<unsigned char>(bytes[i]))))
          i += 2;
        if (i == n) break;
      }
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (carry_ < 0) {
        carry_ = byte;
        continue;
      }
      Unit(static_cast<char16_t>(carry_ | byte << 8), base + i - 1);
      carry_ = -1;
    }
    return;
  }
  // Most lines are keys: their start, their rest up to the break and the
  // break are taken here, the rest unit by unit.
  const char* const p = bytes.data();
  while (i < n && !done_) {
    const auto byte = static_cast<unsigned char>(p[i]);
    if (phase_ == Phase::kStart && !IsBreak(byte) && !IsProfileBlank(byte) && byte != ';' &&
        byte != '[') {
      line_begin_ = base + i;
      ++line_number_;
      kind_ = Kind::kKey;
      phase_ = Phase::kRest;
      ++i;
      continue;
    }
    if (phase_ == Phase::kName) {
      // The name's bytes up to its "]" or the break, taken at once.
      size_t end = i;
      while (end < n && !IsBreak(static_cast<unsigned char>(p[end])) && p[end] != ']') ++end;
      if (!name_long_) AddToName(bytes.substr(i, end - i));
      i = end;
      if (i == n) break;
    } else if (phase_ == Phase::kRest) {
      // Where no unit but a break can change anything: straight to it.
      i = NextBreak(p, i, n);
      if (i == n) break;
      // A break whose kind is known once the first is: LF, or CR LF
      // within these bytes.
      const size_t after = p[i] == '\n' ? i + 1 : i + 1 < n && p[i + 1] == '\n' ? i + 2 : 0;
      if (first_break_ && after != 0) {
        phase_ = Phase::kStart;
        i = after;
        // Only a header, or a key in a section looked for, tells anything.
        if (kind_ == Kind::kHeader || (kind_ == Kind::kKey && !open_.empty())) EndLine(base + i);
        continue;
      }
    }
    Unit(static_cast<unsigned char>(p[i]), base + i);
    ++i;
  }
}

// Lines as the profile reader reads them: a line ends at CR LF, LF or a
// lone CR, and its first unit that is not blank tells its kind.
void DatabaseScan::Unit(char16_t unit, uint64_t at) {
  if (phase_ == Phase::kAfterCr) {
    phase_ = Phase::kStart;
    if (!first_break_) first_break_ = unit == u'\n' ? u"\r\n" : u"\r";
    if (unit == u'\n') {
      EndLine(at + width_);
      return;
    }
    EndLine(cr_end_);
  }
  if (phase_ == Phase::kStart) {
    line_begin_ = at;
    ++line_number_;
    phase_ = Phase::kLead;
    kind_ = Kind::kBlank;
  }
  if (IsBreak(unit)) {
    if (unit == u'\r') {
      phase_ = Phase::kAfterCr;
      cr_end_ = at + width_;
      return;
    }
    if (!first_break_) first_break_ = u"\n";
    phase_ = Phase::kStart;
    EndLine(at + width_);
    return;
  }
  switch (phase_) {
    case Phase::kLead:
      if (IsProfileBlank(unit)) return;
      kind_ = unit == u';' ? Kind::kComment : unit == u'[' ? Kind::kHeader : Kind::kKey;
      phase_ = kind_ == Kind::kHeader ? Phase::kName : Phase::kRest;
      name_.clear();
      blanks_.clear();
      name_long_ = blanks_long_ = false;
      return;
    case Phase::kName:
      // The name runs to the first "]", else to the end of the line.
      if (unit == u']') {
        phase_ = Phase::kRest;
      } else {
        AddToName(unit);
      }
      return;
    default:
      return;
  }
}

void DatabaseScan::AddToName(std::string_view bytes) {
  // Its blanks at the start of the name are dropped, those at its end kept
  // aside, as unit by unit.
  size_t first = 0;
  if (name_.empty())
    while (first < bytes.size() && IsProfileBlank(static_cast<unsigned char>(bytes[first])))
      ++first;
  size_t last = bytes.size();
  while (last > first && IsProfileBlank(static_cast<unsigned char>(bytes[last - 1]))) --last;
  if (last > first) {
    if (blanks_long_ || name_.size() + blanks_.size() + (last - first) > name_cap_) {
      name_long_ = true;
      name_.clear();
      blanks_.clear();
      return;
    }
    name_ += blanks_;
    name_.append(bytes.substr(first, last - first));
    blanks_.clear();
  }
  if (last == bytes.size() || blanks_long_) return;
  if (name_.size() + blanks_.size() + (bytes.size() - last) > name_cap_) {
    blanks_long_ = true;
    blanks_.clear();
  } else {
    blanks_.append(bytes.substr(last));
  }
}

void DatabaseScan::AppendUnit(std::string* to, char16_t unit) const {
  to->push_back(static_cast<char>(unit & 0xFF));
  if (width_ == 2) to->push_back(static_cast<char>(unit >> 8));
}

// The name less the blanks around it: blanks after it are kept aside until
// more of the name follows them, and a name too long to be the one looked
// for is let go.
void DatabaseScan::AddToName(char16_t unit) {
  if (name_long_) return;
  const bool room = name_.size() + blanks_.size() + width_ <= name_cap_;
  if (IsProfileBlank(unit)) {
    if (name_.empty()) return;
    if (room && !blanks_long_) {
      AppendUnit(&blanks_, unit);
    } else {
      blanks_long_ = true;
    }
    return;
  }
  if (!room || blanks_long_) {
    name_long_ = true;
    name_.clear();
    blanks_.clear();
    return;
  }
  name_ += blanks_;
  blanks_.clear();
  AppendUnit(&name_, unit);
}

void DatabaseScan::EndLine(uint64_t end) {
  if (done_) return;
  switch (kind_) {
    case Kind::kBlank:
    case Kind::kComment:
      return;
    case Kind::kKey:  // a key, or some other text
      for (const size_t k : open_) found_[k]->end = end;
      return;
    case Kind::kHeader:
      break;
  }
  open_.clear();  // a header ends the sections before it
  done_ = left_ == 0;
  if (done_ || name_long_) return;
  // A name in ASCII is compared as it is; any other is decoded first.
  const size_t units = name_.size() / width_;
  bool ascii = true;
  for (size_t u = 0; u < units && ascii; ++u) {
    ascii = static_cast<unsigned char>(name_[u * width_]) < 0x80 &&
            (width_ == 1 || name_[u * width_ + 1] == '\0');
  }
  std::optional<std::u16string> header;
  for (size_t k = 0; k < wanted_.size(); ++k) {
    if (found_[k]) continue;
    const std::u16string& wanted = wanted_[k];
    if (ascii) {
      bool same = units == wanted.size();
      for (size_t u = 0; u < units && same; ++u)
        same = AsciiLower(static_cast<char16_t>(name_[u * width_])) == wanted[u];
      if (!same) continue;
    }
    if (!header) header = width_ == 2 ? DecodeUtf16Le(name_) : DecodeUtf8Cp1252(name_);
    if (!ascii && AsciiLower(*header) != wanted) continue;
    found_[k] = StoredSection{*header, line_number_, line_begin_, end};
    open_.push_back(k);
    --left_;
  }
}

void DatabaseScan::Finish() {
  if (!started_) Start();
  if (phase_ == Phase::kAfterCr) {
    if (!first_break_) first_break_ = u"\r";
    EndLine(cr_end_);
  } else if (phase_ != Phase::kStart) {
    // The last line, without a line break: it ends with the bytes.
    EndLine(pos_);
  }
  phase_ = Phase::kStart;
  form_.encoding = encoding_;
  form_.line_break = first_break_.value_or(fallback_);
  // The last whole units after the mark, from the bytes kept of its end.
  const uint64_t content = pos_ - std::min<uint64_t>(pos_, MarkOf(encoding_).size());
  const uint64_t units = content / width_;
  const uint64_t take = std::min<uint64_t>(units, 3);
  last_units_.clear();
  for (uint64_t u = units - take; u < units; ++u) {
    const size_t at = static_cast<size_t>(u * width_ - (content - recent_.size()));
    const auto low = static_cast<unsigned char>(recent_[at]);
    // In UTF-8 only whether it is a break counts.
    char16_t unit = low < 0x80 ? low : u'?';
    if (width_ == 2)
      unit = static_cast<char16_t>(low | static_cast<unsigned char>(recent_[at + 1]) << 8);
    last_units_.push_back(unit);
  }
}

bool ScanFile(File& file, DatabaseScan* scan) {
  const uint64_t size = file.Size();
  std::string piece(static_cast<size_t>(std::min<uint64_t>(size, NewVersion::kEarlierPiece)), '\0');
  for (uint64_t at = 0; at < size;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
    if (file.ReadAt(at, reinterpret_cast<uint8_t*>(piece.data()), want) != want) return false;
    scan->Feed(std::string_view(piece).substr(0, want));
    at += want;
  }
  scan->Finish();
  return true;
}

std::optional<std::string> StoredSectionBytes(File& file, const DatabaseScan& scan, size_t k) {
  const std::optional<StoredSection>& stored = scan.stored(k);
  if (!stored) return std::nullopt;
  std::string bytes(MarkOf(scan.form().encoding));
  const size_t mark = bytes.size();
  bytes.resize(mark + static_cast<size_t>(stored->end - stored->begin));
  const size_t want = bytes.size() - mark;
  if (file.ReadAt(stored->begin, reinterpret_cast<uint8_t*>(bytes.data() + mark), want) != want)
    return std::nullopt;
  return bytes;
}

DatabaseEdit AddSection(const DatabaseScan& scan, std::u16string_view section) {
  // Only the last units decide: WithoutLastBreak takes at most two.
  const std::u16string& text = scan.last_units();
  const DatabaseForm& form = scan.form();
  std::u16string before;
  if (!text.empty()) {
    if (!IsBreak(text.back())) before += form.line_break;
    // A blank line between the last section and this one.
    const std::u16string ended = text + before;
    const std::u16string_view rest = WithoutLastBreak(ended);
    if (!rest.empty() && !IsBreak(rest.back())) before += form.line_break;
  }
  return DatabaseEdit{scan.size(), scan.size(), EncodeText(before + std::u16string(section), form)};
}

DatabaseEdit ReplaceSection(const DatabaseScan& scan, std::u16string_view section) {
  const StoredSection& stored = *scan.stored();
  std::u16string text(section);
  if (text.empty() || !IsBreak(text.back())) text += scan.form().line_break;
  return DatabaseEdit{stored.begin, stored.end, EncodeText(text, scan.form())};
}

}  // namespace kestrel
