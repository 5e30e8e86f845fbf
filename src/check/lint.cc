#include "check/lint.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "check/text_format.h"
#include "fixdb/binding.h"
#include "fixdb/database.h"
#include "fixdb/keys.h"
#include "fixdb/parse.h"
#include "run/exit_status.h"
#include "text/numbers.h"
#include "text/text.h"

namespace kestrel {
namespace {

using Line = ProfileFile::Line;

// A signed number as a message shows it.
std::u16string SignedText(int64_t value) {
  return value < 0 ? u"-" + Decimal(0 - static_cast<uint64_t>(value))
                   : Decimal(static_cast<uint64_t>(value));
}

// Blanks as the reader trims them.
bool IsBlank(char16_t c) { return IsProfileBlank(c); }

// A value that looks as if it ends in a comment; the format has none, so
// the comment is part of the value.
size_t CommentAt(std::u16string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == u';' && (i == 0 || IsBlank(value[i - 1]))) return i;
  }
  return std::u16string_view::npos;
}
bool HasComment(std::u16string_view value) {
  return CommentAt(value) != std::u16string_view::npos;
}

// What a comment in a byte list does, in plain words: the bytes the run
// reads from it after the ones its author wrote.
std::u16string CommentEffect(std::u16string_view list, const std::optional<BytePattern>& read,
                             bool is_new) {
  const std::u16string_view verb = is_new ? u"write" : u"check for";
  std::u16string_view meant = list.substr(0, CommentAt(list));
  while (!meant.empty() && IsBlank(meant.back())) meant.remove_suffix(1);
  const auto before = ParseBytePattern(meant);
  if (!read || !before || list.size() > kMaxByteListLength)
    return u"a run cannot read the list with it";
  const uint8_t* extra = read->bytes + before->length;
  const size_t extras = read->length - std::min(read->length, before->length);
  if (std::all_of(extra, extra + extras, [](uint8_t b) { return b == 0; }))
    return u"it would " + std::u16string(verb) + u" 00 bytes";
  return u"it would " + std::u16string(verb) + u" the bytes " + HexBytes(extra, extras) +
         u" after its value";
}

// A key's value as a run's lookup returns it: `line.value` is what the
// reader finds for the key, and the reader's own rules of NUL and buffer
// cuts and of numbers apply to it.
struct ValueRead {
  std::u16string text;  // cut to the run's buffer
  bool cut = false;     // the buffer cut something off
  int32_t number = 0;   // as Count, when the key is Count
};

ValueRead ReadAsRun(const Line& line, size_t buffer, bool as_count) {
  ValueRead read;
  read.text = ProfileStringValue(line.value, u"", buffer);
  read.cut = std::min(line.value.find(u'\0'), line.value.size()) > read.text.size();
  if (as_count) read.number = static_cast<int32_t>(ProfileIntValue(line.value, -1));
  return read;
}

struct KeyValue {
  size_t line = 0;
  ValueRead value;
};

// The keys of one entry that a run reads, first occurrence of each.
struct EntryKeys {
  size_t first_line = SIZE_MAX;
  std::optional<KeyValue> addr, old_bytes, new_bytes, memo;

  std::optional<KeyValue>& Slot(EntryKey key) {
    switch (key) {
      case EntryKey::kAddr: return addr;
      case EntryKey::kOld: return old_bytes;
      case EntryKey::kNew: return new_bytes;
      case EntryKey::kMemo: return memo;
    }
    return memo;
  }
};

const KeyValue* Get(const std::optional<KeyValue>& value) {
  return value ? &*value : nullptr;
}

class Linter {
 public:
  // Findings go to `emit` in line order, each section's once it has ended;
  // `early`, the findings about the file's bytes, are put among them.
  Linter(TextEncoding encoding, std::vector<Finding> early,
         const std::function<void(const Finding&)>& emit)
      : encoding_(encoding), early_(std::move(early)), emit_(emit) {}

  void OnLine(const Line& line) {
    switch (line.kind) {
      case Line::Kind::kSection:
        EndSection();
        Emit();
        StartSection(line);
        break;
      case Line::Kind::kKey:
        if (!section_) {
          Add(line.number, Code::kKeyOutsideSection,
              u"key " + Quote(line.name) + u" comes before any section and is never read");
        } else if (!skipping_) {
          OnKey(line);
        }
        break;
      case Line::Kind::kOther:
        if (!skipping_) {
          Add(line.number, Code::kNotAKey,
              u"line " + Quote(line.text) +
                  u" has no \"=\" and is no section header or comment: it is never read");
        }
        break;
      case Line::Kind::kBlank:
      case Line::Kind::kComment:
        break;
    }
  }

  // Emits what is left.
  void Finish() {
    EndSection();
    Emit();
    for (; next_early_ < early_.size(); ++next_early_) emit_(early_[next_early_]);
  }

  const DatabaseSize& held() const { return held_; }

 private:
  // The findings held so far, by line: a section's lie between its header
  // and the next one, so sorting each section's puts the file's in order.
  // Of findings on one line, those about the bytes come first.
  void Emit() {
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    for (const Finding& f : findings_) {
      for (; next_early_ < early_.size() && early_[next_early_].line <= f.line; ++next_early_)
        emit_(early_[next_early_]);
      emit_(f);
    }
    findings_.clear();
  }

  void Add(size_t line, Code code, std::u16string message) {
    findings_.push_back({line, code, std::move(message), {}});
  }

  void StartSection(const Line& line) {
    const std::u16string shown = u"[" + Shown(line.name) + u"]";
    if (!line.header_closed) {
      Add(line.number, Code::kHeaderNotClosed,
          u"section header " + shown + u" has no \"]\": the name runs to the end of the line");
    } else {
      std::u16string_view after(line.text);
      after.remove_prefix(after.find(u']') + 1);
      while (!after.empty() && IsBlank(after.front())) after.remove_prefix(1);
      if (!after.empty() && after.front() != u';') {
        Add(line.number, Code::kTextAfterHeader,
            u"text after the \"]\" of " + shown + u" is ignored: " + Quote(after));
      }
    }
    if (encoding_ != TextEncoding::kUtf16Le &&
        std::any_of(line.name.begin(), line.name.end(), [](char16_t c) { return c >= 0x80; })) {
      Add(line.number, Code::kNonAsciiSection,
          u"section name " + shown +
              u" is not ASCII: Windows reads it in its ANSI code page, Linux as UTF-8");
    }
    section_ = true;
    section_name_ = line.name;
    header_line_ = line.number;
    const auto [first, inserted] = sections_.emplace(AsciiLower(line.name), line.number);
    skipping_ = !inserted;
    if (skipping_) {
      Add(line.number, Code::kDuplicateSection,
          u"section " + shown + u" appeared on line " + Decimal(first->second) +
              u": a run reads only that one, never this one");
      return;
    }
    // A run names the section after the file without its extension, so a
    // name that keeps one serves only a file with two.
    constexpr std::u16string_view kExe = u".exe";
    const std::u16string_view name = line.name;
    if (name.size() > kExe.size() &&
        AsciiLower(name.substr(name.size() - kExe.size())) == kExe) {
      const std::u16string_view base = name.substr(0, name.size() - kExe.size());
      Add(line.number, Code::kSectionWithExtension,
          u"section " + shown + u" is named with an extension: it serves only a file named " +
              Shown(name) + u".exe; for " + Shown(name) + u" a run looks up [" + Shown(base) +
              u"]");
    }
  }

  void OnKey(const Line& line) {
    const KeyName name = ParseKeyName(line.name);
    if (name.kind == KeyName::Kind::kUnknown) {
      Add(line.number, Code::kUnknownKey,
          u"key " + Quote(line.name) +
              u" is never read: a run reads Count, Size, SHA256, AddrN, OldN, NewN and MemoN");
      return;
    }
    const bool entry_key = name.kind == KeyName::Kind::kEntry;
    if (entry_key && !name.canonical) {
      Add(line.number, Code::kBadEntryNumber,
          u"key " + Quote(line.name) +
              u" is never read: entries are numbered 1, 2, 3 ... without leading zeros");
      return;
    }
    if (entry_key && name.number > INT32_MAX) {
      // Count is read as a 32-bit number: no run ever reaches this entry.
      Add(line.number, Code::kEntryPastCount,
          u"key " + Quote(line.name) + u" is numbered past any Count (at most " +
              Decimal(INT32_MAX) + u"): it is never read");
      return;
    }
    // A key's first line fills its slot; a run never reads a later one.
    std::optional<KeyValue>* slot = &count_;
    EntryKeys* entry = nullptr;
    switch (name.kind) {
      case KeyName::Kind::kCount: slot = &count_; break;
      case KeyName::Kind::kSize: slot = &size_; break;
      case KeyName::Kind::kSha256: slot = &sha256_; break;
      case KeyName::Kind::kEntry:
        entry = &entries_[name.number];
        slot = &entry->Slot(name.entry_key);
        break;
      case KeyName::Kind::kUnknown: return;
    }
    const bool addr = entry_key && name.entry_key == EntryKey::kAddr;
    const ValueRead value = ReadAsRun(line, addr ? kAddrBuffer : kValueBuffer,
                                      name.kind == KeyName::Kind::kCount);
    if (*slot) {
      const KeyValue& first = **slot;
      if (first.value.text == value.text) {
        Add(line.number, Code::kRepeatedKey,
            u"key " + Quote(line.name) + u" repeats line " + Decimal(first.line) +
                u"; this line is never read");
      } else {
        Add(line.number, Code::kDuplicateKey,
            u"key " + Quote(line.name) + u" appeared on line " + Decimal(first.line) +
                u" with another value: a run reads only that one");
      }
      return;
    }
    *slot = KeyValue{line.number, value};
    if (entry) entry->first_line = std::min(entry->first_line, line.number);
  }

  void EndSection() {
    if (section_ && !skipping_) {
      ++held_.sections;
      LintCount();
      LintEntries();
      LintBinding();
    }
    entries_.clear();
    count_.reset();
    size_.reset();
    sha256_.reset();
  }

  void LintCount() {
    const std::u16string shown = u"[" + Shown(section_name_) + u"]";
    if (!count_) {
      Add(header_line_, Code::kCountMissing,
          u"section " + shown + u" has no Count: a run stops with " +
              StatusText(ExitStatus::kNoFixInformation));
      return;
    }
    const std::u16string& text = count_->value.text;
    const bool comment = HasComment(text);
    if (comment) CommentInValue(*count_, std::u16string(kCountKey));
    if (count_->value.number < 1) {
      Add(count_->line, Code::kCountBelowOne,
          u"Count " + Quote(text) + u" is read as " + SignedText(count_->value.number) +
              u", below 1: a run stops with " + StatusText(ExitStatus::kNoFixInformation));
    } else if (!IsDecimalDigits(text) && !comment) {
      Add(count_->line, Code::kCountNotDecimal,
          u"Count " + Quote(text) + u" is not a plain decimal number: a run reads it as " +
              Decimal(static_cast<uint64_t>(count_->value.number)));
    }
  }

  void LintEntries() {
    const bool counted = count_ && count_->value.number >= 1;
    const auto count = static_cast<EntryNumber>(counted ? count_->value.number : 0);
    EntryNumber next = 1;  // the entry a run asks for after the last one seen
    std::vector<Span> spans;
    for (const auto& [number, keys] : entries_) {
      if (counted && number > count) {
        Add(keys.first_line, Code::kEntryPastCount,
            u"entry " + Decimal(number) + u" is past Count=" + Decimal(count) +
                u": a run never reads it, and can end with status 0 without this fix");
        continue;
      }
      if (counted && number > next) {
        Add(keys.first_line, Code::kEntriesMissing,
            MissingRange(next, number - 1) + u" below Count: a run stops at entry " +
                Decimal(next) + u" with " + StatusText(ExitStatus::kEntryInvalid) + u" (no " +
                EntryKeyName(EntryKey::kAddr, next) + u")");
      }
      next = number + 1;
      if (counted) ++held_.entries;
      if (const auto span = LintEntry(number, keys)) spans.push_back(*span);
    }
    LintOverlaps(&spans);
    if (counted && next <= count) {
      Add(count_->line, Code::kCountPastLastEntry,
          u"Count=" + Decimal(count) + u" but " +
              (next == 1 ? u"there are no entries" : u"the last entry is " + Decimal(next - 1)) +
              u": a run stops at entry " + Decimal(next) + u" with " +
              StatusText(ExitStatus::kEntryInvalid) + u" (no " +
              EntryKeyName(EntryKey::kAddr, next) + u")");
    }
  }

  // A Size or SHA256 that is there must be readable; a section with neither
  // is taken for any file of its name whose Old bytes match.
  void LintBinding() {
    const bool size = size_ && !size_->value.text.empty();
    const bool sha256 = sha256_ && !sha256_->value.text.empty();
    if (size && !ParseBindingSize(size_->value.text)) {
      Add(size_->line, Code::kSizeInvalid,
          std::u16string(kSizeKey) + u" " + Quote(size_->value.text) +
              u" is not a size in bytes (decimal digits only, at most " + Decimal(UINT64_MAX) +
              u"): a run stops with " + StatusText(ExitStatus::kEntryInvalid));
    }
    if (sha256 && !ParseBindingSha256(sha256_->value.text)) {
      Add(sha256_->line, Code::kSha256Invalid,
          std::u16string(kSha256Key) + u" " + Quote(sha256_->value.text) + u" is " +
              (sha256_->value.cut
                   ? u"over " + Decimal(kValueBuffer - 1) + u" characters"
                   : Plural(sha256_->value.text.size(), u"character", u"characters")) +
              u", not 64 hexadecimal digits: a run stops with " +
              StatusText(ExitStatus::kEntryInvalid));
    }
    if (!size && !sha256) {
      Add(header_line_, Code::kUnbound,
          u"section [" + Shown(section_name_) +
              u"] has no Size or SHA256: a run patches any file of its name whose Old bytes "
              u"match; kestrel-check with that file prints the two lines that bind it");
    }
  }

  static std::u16string MissingRange(EntryNumber first, EntryNumber last) {
    if (first == last) return u"entry " + Decimal(first) + u" is missing";
    return u"entries " + Decimal(first) + u" to " + Decimal(last) + u" are missing";
  }

  // The bytes one entry checks and writes, as a run reads its keys.
  struct Span {
    EntryNumber number;
    AddressKind kind;
    uint64_t start, end;  // the address, and past its last byte
    size_t line;          // of its Addr
  };

  // Judges one entry's keys; returns the bytes it touches when a run can
  // read it.
  std::optional<Span> LintEntry(EntryNumber number, const EntryKeys& keys) {
    const std::u16string addr_key = EntryKeyName(EntryKey::kAddr, number);
    if (!keys.addr) {
      Add(keys.first_line, Code::kAddrMissing,
          u"entry " + Decimal(number) + u" has no " + addr_key + u": a run stops with " +
              StatusText(ExitStatus::kEntryInvalid));
    } else {
      LintAddr(*keys.addr, addr_key);
    }
    const std::u16string old_key = EntryKeyName(EntryKey::kOld, number);
    const std::u16string new_key = EntryKeyName(EntryKey::kNew, number);
    const auto old_bytes = LintList(Get(keys.old_bytes), old_key, keys.first_line, false);
    const auto new_bytes = LintList(Get(keys.new_bytes), new_key, keys.first_line, true);
    if (old_bytes && new_bytes && old_bytes->length >= 1 &&
        old_bytes->length < new_bytes->length) {
      Add(keys.old_bytes->line, Code::kOldShorterThanNew,
          old_key + u" has " + Plural(old_bytes->length, u"byte", u"bytes") + u" and " +
              new_key + u" " + Decimal(new_bytes->length) + u": " +
              Plural(new_bytes->length - old_bytes->length, u"byte is", u"bytes are") +
              u" written without being checked");
    }
    if (old_bytes && new_bytes && new_bytes->length >= 1 &&
        new_bytes->length <= old_bytes->length &&
        std::equal(new_bytes->bytes, new_bytes->bytes + new_bytes->length, old_bytes->bytes)) {
      Add(keys.new_bytes->line, Code::kOldEqualsNew,
          new_key + u" writes the bytes " + old_key + u" expects there, " +
              HexBytes(*new_bytes) + u": the entry changes nothing");
    }
    if (keys.memo) {
      const std::u16string memo_key = EntryKeyName(EntryKey::kMemo, number);
      if (HasComment(keys.memo->value.text)) CommentInValue(*keys.memo, memo_key);
      if (keys.memo->value.cut) {
        Add(keys.memo->line, Code::kMemoCut,
            memo_key + u" is longer than " + Decimal(kValueBuffer - 1) +
                u" characters: a run prints only the first " + Decimal(kValueBuffer - 1));
      }
    }
    // What a run reads, a missing key included, whatever the author meant.
    if (!keys.addr) return std::nullopt;
    const auto run_old = ParseBytePattern(keys.old_bytes ? keys.old_bytes->value.text : u"");
    const auto run_new = ParseBytePattern(keys.new_bytes ? keys.new_bytes->value.text : u"");
    if (!run_old || !run_new) return std::nullopt;
    const size_t length = std::max(run_old->length, run_new->length);
    Span span{number, AddressKind::kFile, 0, 0, keys.addr->line};
    const auto address = ParseFixAddress(keys.addr->value.text);
    if (!address || length == 0) return std::nullopt;
    span.kind = address->kind;
    span.start = address->value;
    span.end = span.start + length;
    return span;
  }

  // Entries of one kind of address whose bytes overlap: the later one is
  // checked against what the earlier one wrote. Each entry is named at most
  // once, with the entry reaching furthest among those before it.
  void LintOverlaps(std::vector<Span>* spans) {
    std::sort(spans->begin(), spans->end(), [](const Span& a, const Span& b) {
      if (a.kind != b.kind) return a.kind < b.kind;
      if (a.start != b.start) return a.start < b.start;
      return a.number < b.number;
    });
    const Span* furthest = nullptr;
    for (const Span& span : *spans) {
      if (furthest && furthest->kind == span.kind && span.start < furthest->end) {
        const Span& earlier = furthest->number < span.number ? *furthest : span;
        const Span& later = furthest->number < span.number ? span : *furthest;
        Add(later.line, Code::kEntriesOverlap,
            u"entry " + Decimal(later.number) + u" (" + SpanText(later) + u") overlaps entry " +
                Decimal(earlier.number) + u" (" + SpanText(earlier) + u"): a run checks " +
                EntryKeyName(EntryKey::kOld, later.number) + u" against what entry " +
                Decimal(earlier.number) + u" wrote there, not against the image");
      }
      if (!furthest || furthest->kind != span.kind || span.end > furthest->end)
        furthest = &span;
    }
  }

  static std::u16string SpanText(const Span& span) {
    const std::u16string tag = span.kind == AddressKind::kVirtual ? u"VA " : u"FA ";
    const uint64_t length = span.end - span.start;
    return tag + Hex(span.start, 8) + u", " + Plural(length, u"byte", u"bytes");
  }

  void LintAddr(const KeyValue& addr, const std::u16string& key) {
    const std::u16string& text = addr.value.text;
    if (HasComment(text)) CommentInValue(addr, key);
    if (addr.value.cut) {
      Add(addr.line, Code::kAddrCut,
          key + u" is longer than " + Decimal(kAddrBuffer - 1) + u" characters: a run reads only " +
              Quote(text));
    }
    if (!ParseFixAddress(text)) {
      Add(addr.line, Code::kAddrTooShort,
          key + u" " + Quote(text) + u" is shorter than " + Decimal(kFixTagLength) +
              u" characters: a run stops with " + StatusText(ExitStatus::kEntryInvalid));
      return;
    }
    const std::u16string_view tag = std::u16string_view(text).substr(0, kFixTagLength);
    if (tag[0] != u'V' && tag.find_first_of(u"vV") != std::u16string_view::npos) {
      Add(addr.line, Code::kTagNotVirtual,
          key + u" tag " + Quote(tag) +
              u" is read as a file offset: only an upper-case V first makes a virtual address");
    }
    if (ParseHexNumber(text, kFixTagLength).end == kFixTagLength) {
      Add(addr.line, Code::kAddrNoNumber,
          key + u" " + Quote(text) + u" has no hexadecimal number after its tag: the address is 0");
    }
  }

  // Judges an Old or New list; returns what a run reads from it, nullopt
  // when the key is missing, the list cannot be read, or it holds a comment
  // (its length then says nothing about what the author meant).
  std::optional<BytePattern> LintList(const KeyValue* list, const std::u16string& key,
                                      size_t entry_line, bool is_new) {
    const Code missing_code = is_new ? Code::kNewMissing : Code::kOldMissing;
    const std::u16string_view effect =
        is_new ? u": a run writes one 00 byte" : u": a run checks for one 00 byte";
    if (!list) {
      Add(entry_line, missing_code, u"there is no " + key + std::u16string(effect));
      return std::nullopt;
    }
    const std::u16string& text = list->value.text;
    if (text.empty()) {
      Add(list->line, missing_code, key + u" is empty" + std::u16string(effect));
      return std::nullopt;
    }
    const auto pattern = ParseBytePattern(text);
    const bool comment = HasComment(text);
    const bool too_long = text.size() > kMaxByteListLength;
    if (comment) {
      Add(list->line, Code::kCommentInList,
          key + u" holds \";\": a value has no comments, so a run reads " +
              (too_long ? u"a list over " + Decimal(kMaxByteListLength) + u" characters"
                        : Describe(pattern)));
      findings_.back().brief = key + u" has a comment after its value (" +
                               CommentEffect(text, pattern, is_new) + u")";
    }
    if (too_long) {
      Add(list->line, Code::kListTooLong,
          key + u" is " + Decimal(text.size()) + u" characters, over " +
              Decimal(kMaxByteListLength) + u": a run stops with " +
              StatusText(ExitStatus::kEntryInvalid));
    } else if (!pattern) {
      Add(list->line, Code::kListTooManyBytes,
          key + u" gives more than " + Decimal(BytePattern::kCapacity) +
              u" bytes: a run stops with " + StatusText(ExitStatus::kEntryInvalid));
    } else if (!comment) {
      LintNumbers(*list, key, pattern);
    }
    if (comment) return std::nullopt;
    return pattern;
  }

  void LintNumbers(const KeyValue& list, const std::u16string& key,
                   const std::optional<BytePattern>& pattern) {
    const std::u16string& text = list.value.text;
    size_t empty = 0;
    std::optional<ByteListItem> wide;
    ForEachByteListItem(text, [&](const ByteListItem& item) {
      if (item.scan.end == item.begin) ++empty;
      if (item.scan.value > 0xFF && !wide) wide = item;
      return true;
    });
    if (empty > 0) {
      Add(list.line, Code::kEmptyNumber,
          key + u" has " +
              (empty == 1 ? u"an empty number" : Decimal(empty) + u" empty numbers") +
              u" (a doubled or trailing separator), read as 00: a run reads " +
              Describe(pattern));
    }
    if (wide) {
      std::u16string_view number = std::u16string_view(text).substr(
          wide->begin, wide->scan.end - wide->begin);
      while (!number.empty() && IsBlank(number.front())) number.remove_prefix(1);
      const auto low = static_cast<uint8_t>(wide->scan.value & 0xFF);
      Add(list.line, Code::kWideNumber,
          key + u" number " + Quote(number) + u" is wider than a byte: only its low byte " +
              HexBytes(&low, 1) + u" is used");
    }
  }

  void CommentInValue(const KeyValue& value, const std::u16string& key) {
    Add(value.line, Code::kCommentInValue,
        key + u" holds \";\": a value has no comments, so a run reads " +
            Quote(value.value.text));
  }

  static std::u16string Describe(const std::optional<BytePattern>& pattern) {
    if (!pattern) return u"more than 32 bytes";
    if (pattern->length == 0) return u"no bytes";
    return Plural(pattern->length, u"byte", u"bytes") + u", " + HexBytes(*pattern);
  }

  TextEncoding encoding_;
  std::vector<Finding> early_;
  size_t next_early_ = 0;
  const std::function<void(const Finding&)>& emit_;
  std::vector<Finding> findings_;  // of the section that has not ended
  DatabaseSize held_;
  // Lower-cased section names and the line each first appeared on.
  std::unordered_map<std::u16string, size_t> sections_;

  bool section_ = false;   // a section has begun
  bool skipping_ = false;  // it repeats an earlier one and is never read
  std::u16string section_name_;
  size_t header_line_ = 0;
  std::map<EntryNumber, EntryKeys> entries_;
  std::optional<KeyValue> count_, size_, sha256_;
};

// The line holding byte `at` of a file, counted by the reader's own rules.
size_t LineOfByte(std::string_view bytes, size_t at) {
  size_t line = 1;
  ProfileFile::FromView(bytes.substr(0, at + 1), nullptr).ForEachLine([&](const Line& l) {
    line = l.number;
    return true;
  });
  return line;
}

// A file in UTF-16 that a run does not read as UTF-16: big-endian, or
// little-endian without its FF FE mark. Its finding, or nullopt.
std::optional<Finding> Utf16NotRead(std::string_view bytes) {
  const std::u16string_view advice = u"; save it as UTF-16LE with its FF FE mark, or as UTF-8";
  if (DetectTextEncoding(bytes) == TextEncoding::kUtf16Le) return std::nullopt;
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    return Finding{1, Code::kUtf16NotRead,
                   u"the file is UTF-16BE (it starts with FE FF): Kestrel on Linux reads UTF-16 "
                   u"only as UTF-16LE after an FF FE mark" + std::u16string(advice), {}};
  }
  // Text in UTF-16 has a NUL in most pairs of its bytes, in the same half
  // of each: the high half comes second in UTF-16LE, first in UTF-16BE.
  const size_t pairs = std::min<size_t>(bytes.size() / 2, 4096);
  size_t second_nul = 0, first_nul = 0;
  for (size_t i = 0; i < pairs; ++i) {
    const bool first = bytes[2 * i] == '\0', second = bytes[2 * i + 1] == '\0';
    if (second && !first) ++second_nul;
    if (first && !second) ++first_nul;
  }
  if (pairs < 2) return std::nullopt;
  const std::u16string_view effect =
      u": Kestrel reads it as 8-bit text with a NUL in every other byte, so no section in it "
      u"is ever found";
  if (second_nul * 2 >= pairs && first_nul * 8 <= pairs) {
    return Finding{1, Code::kUtf16NotRead,
                   u"the file is UTF-16LE without its byte-order mark" + std::u16string(effect) +
                       std::u16string(advice), {}};
  }
  if (first_nul * 2 >= pairs && second_nul * 8 <= pairs) {
    return Finding{1, Code::kUtf16NotRead,
                   u"the file is UTF-16BE without a byte-order mark" + std::u16string(effect) +
                       std::u16string(advice), {}};
  }
  return std::nullopt;
}

void LintBytes(std::string_view bytes, std::vector<Finding>* findings) {
  const TextEncoding encoding = DetectTextEncoding(bytes);
  if (encoding == TextEncoding::kUtf16Le) return;
  if (encoding == TextEncoding::kUtf8WithMark) {
    findings->push_back({1, Code::kByteOrderMark,
                         u"the file starts with a UTF-8 byte-order mark: Linux skips it, "
                         u"but the Windows profile API reads it as part of line 1", {}});
  }
  const size_t at = FindInvalidUtf8(bytes);
  if (at == std::string_view::npos) return;
  const auto byte = static_cast<uint8_t>(bytes[at]);
  findings->push_back(
      {LineOfByte(bytes, at), Code::kNotUtf8,
       u"byte " + HexBytes(&byte, 1) + u" at offset " + Decimal(at) +
           u" is not UTF-8 (the first such byte): Linux reads it as Windows-1252, "
           u"Windows in its ANSI code page", {}});
}

}  // namespace

std::vector<Finding> LintDatabase(std::string bytes, ProfileFile* profile, DatabaseSize* size) {
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  const std::string_view view(*owned);
  return LintDatabase(view, std::move(owned), profile, size);
}

std::vector<Finding> LintDatabase(std::string_view bytes, std::shared_ptr<const void> owner,
                                  ProfileFile* profile, DatabaseSize* size) {
  std::vector<Finding> findings;
  LintDatabase(
      bytes, std::move(owner), profile, [&](const Finding& f) { findings.push_back(f); }, size);
  return findings;
}

void LintDatabase(std::string_view bytes, std::shared_ptr<const void> owner,
                  ProfileFile* profile, const std::function<void(const Finding&)>& emit,
                  DatabaseSize* size) {
  if (auto utf16 = Utf16NotRead(bytes)) {
    // Every line would be a finding about NUL bytes: the one that matters
    // is the encoding.
    *profile = ProfileFile::FromView(bytes, std::move(owner));
    emit(*utf16);
    return;
  }
  std::vector<Finding> early;
  LintBytes(bytes, &early);
  *profile = ProfileFile::FromView(bytes, std::move(owner));
  Linter linter(profile->encoding(), std::move(early), emit);
  profile->ForEachLine([&](const Line& line) {
    linter.OnLine(line);
    return true;
  });
  linter.Finish();
  if (size) *size = linter.held();
}

namespace {

// Key lines in lookup order: by kind, entry number and key, then line.
bool KeyLineBefore(KeyName::Kind kind_a, EntryNumber number_a, EntryKey key_a,
                   KeyName::Kind kind_b, EntryNumber number_b, EntryKey key_b) {
  if (kind_a != kind_b) return kind_a < kind_b;
  if (number_a != number_b) return number_a < number_b;
  return key_a < key_b;
}

}  // namespace

std::optional<size_t> SectionLines::Find(KeyName::Kind kind, EntryNumber number,
                                         EntryKey key) const {
  const auto it = std::lower_bound(
      keys_.begin(), keys_.end(), 0, [&](const KeyLine& k, int) {
        return KeyLineBefore(k.kind, k.number, k.key, kind, number, key);
      });
  if (it == keys_.end() || it->kind != kind || it->number != number || it->key != key)
    return std::nullopt;
  return it->line;
}

std::optional<size_t> SectionLines::LineOf(KeyName::Kind kind) const {
  return Find(kind, 0, EntryKey::kAddr);
}

std::optional<size_t> SectionLines::LineOf(EntryKey key, EntryNumber number) const {
  return Find(KeyName::Kind::kEntry, number, key);
}

SectionLines FindSectionLines(const ProfileFile& profile, std::u16string_view section,
                              EntryNumber last_entry) {
  const std::u16string wanted = AsciiLower(section);
  SectionLines lines;
  profile.ForEachLine([&](const Line& line) {
    if (line.kind == Line::Kind::kSection) {
      if (lines.header) {
        lines.next_header = line.number;
        return false;
      }
      if (AsciiLower(line.name) == wanted) lines.header = line.number;
    } else if (lines.header && line.kind == Line::Kind::kKey) {
      const KeyName name = ParseKeyName(line.name);
      const bool entry = name.kind == KeyName::Kind::kEntry;
      if (name.kind == KeyName::Kind::kUnknown || (entry && !name.canonical) ||
          (entry && name.number > last_entry)) {
        return true;
      }
      lines.keys_.push_back({name.kind, entry ? name.number : 0,
                             entry ? name.entry_key : EntryKey::kAddr, line.number});
    }
    return true;
  });
  // Lines are read in order: a stable sort keeps each key's first line first.
  auto& keys = lines.keys_;
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return KeyLineBefore(a.kind, a.number, a.key, b.kind, b.number, b.key);
  });
  keys.erase(std::unique(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) {
                           return a.kind == b.kind && a.number == b.number && a.key == b.key;
                         }),
             keys.end());
  return lines;
}

}  // namespace kestrel
