#include "check/lint.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "check/first_sections.h"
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
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
  // counterpart does not fit the signed type. For -5 the cast gives 2^64 - 5, and 0 minus that
  // wraps to 5.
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
  // The value ends at its first NUL, or at its size when find returns npos. Comparing that length
  // with what was kept tells a buffer cut from a NUL cut: "abc" NUL "def" read as "abc" is 3
  // against 3, so not cut.
  read.cut = std::min(line.value.find(u'\0'), line.value.size()) > read.text.size();
  // The cast to a signed 32-bit number can make a result negative: 0xFFFFFFFF becomes -1, which
  // LintCount reports as below 1.
  if (as_count) read.number = static_cast<int32_t>(ProfileIntValue(line.value, -1));
  return read;
}

// A key's first occurrence in the section: the line to report it on and the value a run gets from
// it.
struct KeyValue {
  size_t line = 0;
  ValueRead value;
};

// Where the findings of a section stand among those on the same line: a
// line's findings come in the order in which the section is judged, first
// what its lines say as they are read, then its Count, then each entry's
// place and keys, the overlaps, Count against the last entry and the
// binding. Sorted by line and step, the findings of a section judged in
// any order come out in that one order.
enum class Step : uint8_t {
  kLine,
  kCount,
  kEntry,
  kAddr,
  kOld,
  kNew,
  kOldShorter,
  kOldEquals,
  kMemo,
  kOverlap,
  kCountEnd,
  kBinding,
};

constexpr uint32_t kNone = UINT32_MAX;

uint8_t KeyBit(EntryKey key) { return static_cast<uint8_t>(1u << static_cast<unsigned>(key)); }

// What the lint keeps of one entry of the section it is in, 16 bytes
// whatever its keys hold: which keys it has, and what a run reads of them
// that the entry is judged by as a whole once the section ends. Each key's
// own mistakes are found as its line is read; the lines a finding names
// that were passed are found again by reading the section once more.
struct EntryState {
  static constexpr uint8_t kUnreadable = 0xFF;
  uint32_t number = 0;   // at most INT32_MAX: a run reads no other
  uint32_t address = 0;  // as a run reads the Addr, when address_read
  // The first of Old and New until the other comes (an index into the
  // lists waiting for theirs), else kNone.
  uint32_t waiting = kNone;
  // How many bytes a run reads from Old and New, or kUnreadable.
  uint8_t old_length = kUnreadable;
  uint8_t new_length = kUnreadable;
  // A bit per EntryKey: in the low four, its first line was read; in the
  // high four, a later line names it again.
  uint8_t keys = 0;
  bool address_read : 1 = false;
  bool virtual_address : 1 = false;
  bool past_count : 1 = false;        // found once the section ends
  bool wants_first_line : 1 = false;  // a finding names the line it begins on
  bool wants_addr_line : 1 = false;   // or its Addr's line

  bool Has(EntryKey key) const { return (keys & KeyBit(key)) != 0; }
  bool Repeated(EntryKey key) const { return (keys & KeyBit(key) << 4) != 0; }
  void See(EntryKey key) { keys = static_cast<uint8_t>(keys | KeyBit(key)); }
  void Repeat(EntryKey key) { keys = static_cast<uint8_t>(keys | KeyBit(key) << 4); }
};
static_assert(sizeof(EntryState) == 16);

// The first of an entry's Old and New, until the other one comes: what
// they say together needs both. The list is read again from its line
// unless it is among the last few seen, as it nearly always is.
struct WaitingList {
  size_t line;
  size_t at;
};

// How many bytes a run reads from a byte list, or EntryState::kUnreadable.
uint8_t RunLength(std::u16string_view list) {
  const auto pattern = ParseBytePattern(list);
  return pattern ? static_cast<uint8_t>(pattern->length) : EntryState::kUnreadable;
}

// What LintList makes of a list that is there, without its findings.
std::optional<BytePattern> ListAsLinted(std::u16string_view text) {
  if (text.empty() || HasComment(text)) return std::nullopt;
  return ParseBytePattern(text);
}

// Empties a table that may have grown large for one section, in time that
// grows with what it holds, not with the room it once took.
template <typename Map>
void Empty(Map* map) {
  if (map->bucket_count() > 64) {
    *map = Map();
  } else {
    map->clear();
  }
}

class Linter {
 public:
  // Findings go to `emit` in line order, each section's once it has ended;
  // `early`, the findings about the file's bytes, are put among them. Lines
  // are read from `file`, which passed lines are read again from.
  Linter(const ProfileFile& file, std::vector<Finding> early,
         const std::function<void(const Finding&)>& emit)
      : file_(file), encoding_(file.encoding()), early_(std::move(early)), emit_(emit),
        first_sections_(file) {}

  void OnLine(const Line& line) {
    if (line.kind == Line::Kind::kSection) {
      EndSection();
      Emit();
    }
    step_ = Step::kLine;
    entry_ = kNone;
    switch (line.kind) {
      case Line::Kind::kSection:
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
    // Byte findings on lines after the last other finding have not been merged by Emit; they go
    // out here.
    for (; next_early_ < early_.size(); ++next_early_) emit_(early_[next_early_]);
  }

  // Complete only after Finish, because a section is counted when it ends.
  const DatabaseSize& held() const { return held_; }

 private:
  // A finding of the section that has not ended, with its step and the
  // entry (index into entries_) whose key it is about: an entry past Count
  // has none of those, as a run never reads it. A finding on a line passed
  // before it was made names the entry whose first line, or Addr line, it
  // is on, found when the section ends.
  struct Held {
    Finding finding;
    Step step;
    uint32_t entry;
    uint32_t on_line_of;
    bool on_addr_line;
  };

  // The findings held so far, by line and step: a section's lie between
  // its header and the next one, so sorting each section's puts the file's
  // in order. Of findings on one line, those about the bytes come first.
  void Emit() {
    const auto before = [](const Held& a, const Held& b) {
      if (a.finding.line != b.finding.line) return a.finding.line < b.finding.line;
      return a.step < b.step;
    };
    if (!std::is_sorted(held_findings_.begin(), held_findings_.end(), before))
      std::stable_sort(held_findings_.begin(), held_findings_.end(), before);
    for (const Held& h : held_findings_) {
      const Finding& f = h.finding;
      for (; next_early_ < early_.size() && early_[next_early_].line <= f.line; ++next_early_)
        emit_(early_[next_early_]);
      emit_(f);
    }
    held_findings_.clear();
  }

  void Add(size_t line, Code code, std::u16string message) {
    held_findings_.push_back(
        {{line, code, std::move(message), {}}, step_, entry_, on_line_of_, on_addr_line_});
  }

  // Findings that `add` makes on the line entry `index` begins on, or on
  // its Addr's line: lines the lint did not keep.
  template <typename Fn>
  void OnLineOf(uint32_t index, bool addr_line, Fn add) {
    EntryState& entry = entries_[index];
    if (addr_line) {
      entry.wants_addr_line = true;
    } else {
      entry.wants_first_line = true;
    }
    on_line_of_ = index;
    on_addr_line_ = addr_line;
    add();
    on_line_of_ = kNone;
    on_addr_line_ = false;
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
    header_at_ = line.at;
    const std::optional<size_t> first = first_sections_.Add(line);
    skipping_ = first.has_value();
    if (skipping_) {
      Add(line.number, Code::kDuplicateSection,
          u"section " + shown + u" appeared on line " + Decimal(*first) +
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

  // The entry key a run can read, or nullopt for a key name that is no
  // such key (the findings about it made, when `judge`).
  std::optional<KeyName> ReadableEntryKey(const Line& line, const KeyName& name, bool judge) {
    if (name.kind == KeyName::Kind::kUnknown) {
      if (judge) {
        Add(line.number, Code::kUnknownKey,
            u"key " + Quote(line.name) +
                u" is never read: a run reads Count, Size, SHA256, AddrN, OldN, NewN and MemoN");
      }
      return std::nullopt;
    }
    if (name.kind != KeyName::Kind::kEntry) return std::nullopt;
    if (!name.canonical) {
      if (judge) {
        Add(line.number, Code::kBadEntryNumber,
            u"key " + Quote(line.name) +
                u" is never read: entries are numbered 1, 2, 3 ... without leading zeros");
      }
      return std::nullopt;
    }
    if (name.number > INT32_MAX) {
      // Count is read as a 32-bit number: no run ever reaches this entry.
      if (judge) {
        Add(line.number, Code::kEntryPastCount,
            u"key " + Quote(line.name) + u" is numbered past any Count (at most " +
                Decimal(INT32_MAX) + u"): it is never read");
      }
      return std::nullopt;
    }
    return name;
  }

  static size_t BufferOf(EntryKey key) {
    return key == EntryKey::kAddr ? kAddrBuffer : kValueBuffer;
  }

  void OnKey(const Line& line) {
    const KeyName name = ParseKeyName(line.name);
    if (name.kind == KeyName::Kind::kEntry || name.kind == KeyName::Kind::kUnknown) {
      if (const auto entry_key = ReadableEntryKey(line, name, /*judge=*/true))
        OnEntryKey(line, *entry_key);
      return;
    }
    const ValueRead value =
        ReadAsRun(line, kValueBuffer, name.kind == KeyName::Kind::kCount);
    // A key's first line fills its slot; a run never reads a later one.
    std::optional<KeyValue>& slot = name.kind == KeyName::Kind::kCount  ? count_
                                    : name.kind == KeyName::Kind::kSize ? size_
                                                                        : sha256_;
    if (slot) {
      Repeat(line, slot->line, slot->value.text, value.text);
      return;
    }
    slot = KeyValue{line.number, value};
  }

  // A key named again after its first line, which a run reads instead.
  void Repeat(const Line& line, size_t first_line, std::u16string_view first,
              std::u16string_view again) {
    if (first == again) {
      Add(line.number, Code::kRepeatedKey,
          u"key " + Quote(line.name) + u" repeats line " + Decimal(first_line) +
              u"; this line is never read");
    } else {
      Add(line.number, Code::kDuplicateKey,
          u"key " + Quote(line.name) + u" appeared on line " + Decimal(first_line) +
              u" with another value: a run reads only that one");
    }
  }

  void OnEntryKey(const Line& line, const KeyName& name) {
    const uint32_t index = EntryIndex(static_cast<uint32_t>(name.number), /*add=*/true);
    EntryState& entry = entries_[index];
    if (entry.Has(name.entry_key)) {
      // Which line it repeats, and whether with the same value, is found
      // when the section is read again.
      entry.Repeat(name.entry_key);
      read_again_ = true;
      return;
    }
    entry.See(name.entry_key);
    entry_ = index;
    const KeyValue read{line.number, ReadAsRun(line, BufferOf(name.entry_key), false)};
    const std::u16string& text = read.value.text;
    const std::u16string key_name = EntryKeyName(name.entry_key, name.number);
    switch (name.entry_key) {
      case EntryKey::kAddr:
        step_ = Step::kAddr;
        LintAddr(read, key_name);
        if (const auto address = ParseFixAddress(text)) {
          entry.address_read = true;
          entry.virtual_address = address->kind == AddressKind::kVirtual;
          entry.address = address->value;
        }
        break;
      case EntryKey::kOld:
      case EntryKey::kNew: OnList(index, name, line, read, key_name); break;
      case EntryKey::kMemo:
        step_ = Step::kMemo;
        if (HasComment(text)) CommentInValue(read, key_name);
        if (read.value.cut) {
          Add(line.number, Code::kMemoCut,
              key_name + u" is longer than " + Decimal(kValueBuffer - 1) +
                  u" characters: a run prints only the first " + Decimal(kValueBuffer - 1));
        }
        break;
    }
  }

  // An Old or New: its own findings, what a run reads of it, and once both
  // are there, what they say together.
  void OnList(uint32_t index, const KeyName& name, const Line& line, const KeyValue& read,
              const std::u16string& key_name) {
    const bool is_new = name.entry_key == EntryKey::kNew;
    step_ = is_new ? Step::kNew : Step::kOld;
    const std::optional<BytePattern> list = LintList(&read, key_name, 0, is_new);
    EntryState& entry = entries_[index];
    (is_new ? entry.new_length : entry.old_length) = RunLength(read.value.text);
    if (!entry.Has(is_new ? EntryKey::kOld : EntryKey::kNew)) {
      entry.waiting = Wait({line.number, line.at}, list);
      return;
    }
    // The other one waits for this one.
    const WaitingList other = waiting_[entry.waiting];
    const std::optional<BytePattern> partner = WaitingPattern(entry.waiting);
    free_waiting_.push_back(entry.waiting);
    entry.waiting = kNone;
    const std::optional<BytePattern>& old_bytes = is_new ? partner : list;
    const std::optional<BytePattern>& new_bytes = is_new ? list : partner;
    if (!old_bytes || !new_bytes) return;
    const size_t old_line = is_new ? other.line : line.number;
    const size_t new_line = is_new ? line.number : other.line;
    const std::u16string old_key = EntryKeyName(EntryKey::kOld, name.number);
    const std::u16string new_key = EntryKeyName(EntryKey::kNew, name.number);
    if (old_bytes->length >= 1 && old_bytes->length < new_bytes->length) {
      step_ = Step::kOldShorter;
      Add(old_line, Code::kOldShorterThanNew,
          old_key + u" has " + Plural(old_bytes->length, u"byte", u"bytes") + u" and " +
              new_key + u" " + Decimal(new_bytes->length) + u": " +
              Plural(new_bytes->length - old_bytes->length, u"byte is", u"bytes are") +
              u" written without being checked");
    }
    if (new_bytes->length >= 1 && new_bytes->length <= old_bytes->length &&
        std::equal(new_bytes->bytes, new_bytes->bytes + new_bytes->length, old_bytes->bytes)) {
      step_ = Step::kOldEquals;
      Add(new_line, Code::kOldEqualsNew,
          new_key + u" writes the bytes " + old_key + u" expects there, " +
              HexBytes(*new_bytes) + u": the entry changes nothing");
    }
  }

  // Keeps a list until its entry's other one comes; the last few are kept
  // as read, the others read again when asked for.
  uint32_t Wait(const WaitingList& waiting, const std::optional<BytePattern>& list) {
    uint32_t id = static_cast<uint32_t>(waiting_.size());
    if (free_waiting_.empty()) {
      waiting_.push_back(waiting);
    } else {
      id = free_waiting_.back();
      free_waiting_.pop_back();
      waiting_[id] = waiting;
    }
    recent_lists_[id % std::size(recent_lists_)] = {id, list};
    return id;
  }

  std::optional<BytePattern> WaitingPattern(uint32_t id) {
    const RecentList& recent = recent_lists_[id % std::size(recent_lists_)];
    if (recent.id == id) return recent.list;
    const WaitingList& waiting = waiting_[id];
    const Line line = file_.LineAt(waiting.at, waiting.line);
    return ListAsLinted(ReadAsRun(line, kValueBuffer, false).text);
  }

  // The entry of `number` in the section, made when `add` and it is first
  // named; kNone when it is not there.
  uint32_t EntryIndex(uint32_t number, bool add) {
    // Its keys mostly come one after another.
    if (!entries_.empty() && entries_[last_entry_].number == number) return last_entry_;
    if (add && 2 * (entries_.size() + 1) > entry_slots_.size()) GrowEntrySlots();
    if (entry_slots_.empty()) return kNone;
    const size_t mask = entry_slots_.size() - 1;
    for (size_t slot = static_cast<size_t>(NumberHash(number)) & mask;; slot = (slot + 1) & mask) {
      const uint32_t taken = entry_slots_[slot];
      if (taken != 0 && entries_[taken - 1].number == number) return last_entry_ = taken - 1;
      if (taken != 0) continue;
      if (!add) return kNone;
      entries_.emplace_back().number = number;
      entry_slots_[slot] = static_cast<uint32_t>(entries_.size());
      return last_entry_ = static_cast<uint32_t>(entries_.size() - 1);
    }
  }

  // Keyed afresh in every process: no database can choose entry numbers
  // that share a slot.
  static uint64_t NumberHash(uint32_t number) {
    const char16_t units[] = {static_cast<char16_t>(number & 0xFFFF),
                              static_cast<char16_t>(number >> 16)};
    return ProfileUnitsHash(std::u16string_view(units, 2));
  }

  void GrowEntrySlots() {
    const size_t size = entry_slots_.empty() ? 16 : 2 * entry_slots_.size();
    entry_slots_.assign(size, 0);
    for (size_t i = 0; i < entries_.size(); ++i) {
      size_t slot = static_cast<size_t>(NumberHash(entries_[i].number)) & (size - 1);
      while (entry_slots_[slot] != 0) slot = (slot + 1) & (size - 1);
      entry_slots_[slot] = static_cast<uint32_t>(i + 1);
    }
  }

  // Reads the section once more for what its findings need of lines the
  // lint did not keep: where entries begin, their Addr lines, and the first
  // line and value of each key a later line names again.
  void ReadSectionAgain() {
    struct FirstOfKey {
      size_t line;
      std::u16string value;
    };
    std::unordered_map<uint64_t, FirstOfKey> firsts;
    file_.ForEachLineFrom(header_at_, header_line_, [&](const Line& line) {
      if (line.number == header_line_) return true;
      if (line.kind == Line::Kind::kSection) return false;
      if (line.kind != Line::Kind::kKey) return true;
      const auto name = ReadableEntryKey(line, ParseKeyName(line.name), /*judge=*/false);
      if (!name) return true;
      const uint32_t index = EntryIndex(static_cast<uint32_t>(name->number), /*add=*/false);
      if (index == kNone) return true;  // every one was named on the first reading
      EntryState& entry = entries_[index];
      if (entry.wants_first_line) {
        first_lines_.emplace(index, line.number);
        entry.wants_first_line = false;
      }
      if (entry.wants_addr_line && name->entry_key == EntryKey::kAddr) {
        addr_lines_.emplace(index, line.number);
        entry.wants_addr_line = false;
      }
      if (!entry.Repeated(name->entry_key)) return true;
      const std::u16string value = ReadAsRun(line, BufferOf(name->entry_key), false).text;
      const uint64_t id = uint64_t{index} * std::size(kEntryKeys) +
                          static_cast<size_t>(name->entry_key);
      const auto [first, is_first] = firsts.try_emplace(id, FirstOfKey{line.number, value});
      if (is_first) return true;
      step_ = Step::kLine;
      entry_ = kNone;
      Repeat(line, first->second.line, first->second.value, value);
      return true;
    });
    for (Held& h : held_findings_) {
      if (h.on_line_of == kNone) continue;
      h.finding.line = (h.on_addr_line ? addr_lines_ : first_lines_)[h.on_line_of];
    }
  }

  void EndSection() {
    if (section_ && !skipping_) {
      ++held_.sections;
      entry_ = kNone;
      step_ = Step::kCount;
      LintCount();
      LintEntries();
      step_ = Step::kBinding;
      LintBinding();
      if (read_again_) ReadSectionAgain();
      // An entry past Count is never read: none of its keys' findings stand.
      std::erase_if(held_findings_, [&](const Held& h) {
        return h.entry != kNone && entries_[h.entry].past_count;
      });
    }
    // A section of no entries, over and over, costs nothing here.
    if (!entries_.empty()) {
      entries_.clear();
      entry_slots_.clear();
    }
    if (!waiting_.empty()) {
      waiting_.clear();
      free_waiting_.clear();
      for (RecentList& r : recent_lists_) r.id = kNone;
    }
    if (read_again_) {
      Empty(&first_lines_);
      Empty(&addr_lines_);
      read_again_ = false;
    }
    count_.reset();
    size_.reset();
    sha256_.reset();
  }

  void LintCount() {
    const std::u16string shown = u"[" + Shown(section_name_) + u"]";
    // With no Count line to point at, the finding goes to the header.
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
      // The message gives both the text and the number, since they can look unrelated once the
      // value has been parsed.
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
    // In number order, as a run asks for them.
    std::vector<uint32_t> order(entries_.size());
    std::iota(order.begin(), order.end(), uint32_t{0});
    const auto by_number = [&](uint32_t a, uint32_t b) {
      return entries_[a].number < entries_[b].number;
    };
    if (!std::is_sorted(order.begin(), order.end(), by_number))
      std::sort(order.begin(), order.end(), by_number);
    EntryNumber next = 1;  // the entry a run asks for after the last one seen
    std::vector<Span> spans;
    spans.reserve(entries_.size());
    for (const uint32_t index : order) {
      EntryState& entry = entries_[index];
      const EntryNumber number = entry.number;
      step_ = Step::kEntry;
      if (counted && number > count) {
        OnLineOf(index, false, [&] {
          Add(0, Code::kEntryPastCount,
              u"entry " + Decimal(number) + u" is past Count=" + Decimal(count) +
                  u": a run never reads it, and can end with status 0 without this fix");
        });
        entry.past_count = true;
        read_again_ = true;
        continue;
      }
      if (counted && number > next) {
        OnLineOf(index, false, [&] {
          Add(0, Code::kEntriesMissing,
              MissingRange(next, number - 1) + u" below Count: a run stops at entry " +
                  Decimal(next) + u" with " + StatusText(ExitStatus::kEntryInvalid) + u" (no " +
                  EntryKeyName(EntryKey::kAddr, next) + u")");
        });
        read_again_ = true;
      }
      next = number + 1;
      if (counted) ++held_.entries;
      if (const auto span = LintEntry(index)) spans.push_back(*span);
    }
    step_ = Step::kOverlap;
    LintOverlaps(&spans);
    step_ = Step::kCountEnd;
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
    // An empty value is treated like a missing key, so "Size=" alone still leaves the section
    // unbound.
    const bool size = size_ && !size_->value.text.empty();
    const bool sha256 = sha256_ && !sha256_->value.text.empty();
    if (size && !ParseBindingSize(size_->value.text)) {
      Add(size_->line, Code::kSizeInvalid,
          std::u16string(kSizeKey) + u" " + Quote(size_->value.text) +
              u" is not a size in bytes (decimal digits only, at most " + Decimal(UINT64_MAX) +
              u"): a run stops with " + StatusText(ExitStatus::kEntryInvalid));
    }
    if (sha256 && !ParseBindingSha256(sha256_->value.text)) {
      // When the buffer cut the value, the length of the kept text would understate it, so the
      // message says "over" the limit and gives no exact count.
      Add(sha256_->line, Code::kSha256Invalid,
          std::u16string(kSha256Key) + u" " + Quote(sha256_->value.text) + u" is " +
              (sha256_->value.cut
                   ? u"over " + Decimal(kValueBuffer - 1) + u" characters"
                   : Plural(sha256_->value.text.size(), u"character", u"characters")) +
              u", not 64 hexadecimal digits: a run stops with " +
              StatusText(ExitStatus::kEntryInvalid));
    }
    // Depends on the keys being there, not on their being readable: a bad Size gets its own
    // finding above and not this one too.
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
    uint32_t start;  // the address
    uint32_t number;
    uint32_t entry;  // index into entries_
    uint8_t length;
    bool is_virtual;
    uint64_t end() const { return uint64_t{start} + length; }
  };

  // What entry `index`'s keys say together once its section has ended: the
  // keys a run finds missing, and the bytes the entry touches when a run
  // can read it.
  std::optional<Span> LintEntry(uint32_t index) {
    const EntryState& entry = entries_[index];
    const EntryNumber number = entry.number;
    if (!entry.Has(EntryKey::kAddr)) {
      step_ = Step::kAddr;
      OnLineOf(index, false, [&] {
        Add(0, Code::kAddrMissing,
            u"entry " + Decimal(number) + u" has no " + EntryKeyName(EntryKey::kAddr, number) +
                u": a run stops with " + StatusText(ExitStatus::kEntryInvalid));
      });
      read_again_ = true;
    }
    for (const EntryKey key : {EntryKey::kOld, EntryKey::kNew}) {
      if (entry.Has(key)) continue;
      step_ = key == EntryKey::kNew ? Step::kNew : Step::kOld;
      OnLineOf(index, false,
               [&] { LintList(nullptr, EntryKeyName(key, number), 0, key == EntryKey::kNew); });
      read_again_ = true;
    }
    // What a run reads, a missing key included, whatever the author meant.
    if (!entry.Has(EntryKey::kAddr) || !entry.address_read) return std::nullopt;
    const uint8_t old_length = entry.Has(EntryKey::kOld) ? entry.old_length : RunLength(u"");
    const uint8_t new_length = entry.Has(EntryKey::kNew) ? entry.new_length : RunLength(u"");
    if (old_length == EntryState::kUnreadable || new_length == EntryState::kUnreadable)
      return std::nullopt;
    const uint8_t length = std::max(old_length, new_length);
    if (length == 0) return std::nullopt;
    return Span{entry.address, entry.number, index, length, entry.virtual_address};
  }

  // Entries of one kind of address whose bytes overlap: the later one is
  // checked against what the earlier one wrote. Each entry is named at most
  // once, with the entry reaching furthest among those before it.
  void LintOverlaps(std::vector<Span>* spans) {
    std::sort(spans->begin(), spans->end(), [](const Span& a, const Span& b) {
      if (a.is_virtual != b.is_virtual) return a.is_virtual;
      if (a.start != b.start) return a.start < b.start;
      return a.number < b.number;
    });
    const Span* furthest = nullptr;
    for (const Span& span : *spans) {
      if (furthest && furthest->is_virtual == span.is_virtual && span.start < furthest->end()) {
        const Span& earlier = furthest->number < span.number ? *furthest : span;
        const Span& later = furthest->number < span.number ? span : *furthest;
        OnLineOf(later.entry, true, [&] {
          Add(0, Code::kEntriesOverlap,
              u"entry " + Decimal(later.number) + u" (" + SpanText(later) + u") overlaps entry " +
                  Decimal(earlier.number) + u" (" + SpanText(earlier) + u"): a run checks " +
                  EntryKeyName(EntryKey::kOld, later.number) + u" against what entry " +
                  Decimal(earlier.number) + u" wrote there, not against the image");
        });
        read_again_ = true;
      }
      if (!furthest || furthest->is_virtual != span.is_virtual || span.end() > furthest->end())
        furthest = &span;
    }
  }

  static std::u16string SpanText(const Span& span) {
    const std::u16string tag = span.is_virtual ? u"VA " : u"FA ";
    return tag + Hex(span.start, 8) + u", " + Plural(span.length, u"byte", u"bytes");
  }

  void LintAddr(const KeyValue& addr, const std::u16string& key) {
    const std::u16string& text = addr.value.text;
    if (HasComment(text)) CommentInValue(addr, key);
    // The cut and the comment finding do not end the check: the kept text is still what a run
    // parses, so its tag and number are judged as well.
    if (addr.value.cut) {
      Add(addr.line, Code::kAddrCut,
          key + u" is longer than " + Decimal(kAddrBuffer - 1) + u" characters: a run reads only " +
              Quote(text));
    }
    if (!ParseFixAddress(text)) {
      Add(addr.line, Code::kAddrTooShort,
          key + u" " + Quote(text) + u" is shorter than " + Decimal(kFixTagLength) +
              u" characters: a run stops with " + StatusText(ExitStatus::kEntryInvalid));
      // The tag checks below take the first kFixTagLength characters and need a text that long.
      return;
    }
    const std::u16string_view tag = std::u16string_view(text).substr(0, kFixTagLength);
    // A V that is not first, or a lower-case one, suggests that a virtual address was meant. A tag
    // with no V in it is not questioned.
    if (tag[0] != u'V' && tag.find_first_of(u"vV") != std::u16string_view::npos) {
      Add(addr.line, Code::kTagNotVirtual,
          key + u" tag " + Quote(tag) +
              u" is read as a file offset: only an upper-case V first makes a virtual address");
    }
    // The scan starts right after the tag; an end equal to its start means it consumed nothing.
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
      held_findings_.back().finding.brief = key + u" has a comment after its value (" +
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
      // An item whose scan ends where it began has no digits; such items are counted and reported
      // together.
      if (item.scan.end == item.begin) ++empty;
      // Only the first wide number is kept, so a list gives at most one finding of this kind.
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
      // Quotes just the number: the item's range can start with blanks, which are dropped here.
      std::u16string_view number = std::u16string_view(text).substr(
          wide->begin, wide->scan.end - wide->begin);
      while (!number.empty() && IsBlank(number.front())) number.remove_prefix(1);
      // For 1EB the low byte is EB, and that is the byte the message shows.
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


  const ProfileFile& file_;
  TextEncoding encoding_;
  std::vector<Finding> early_;
  size_t next_early_ = 0;
  const std::function<void(const Finding&)>& emit_;
  std::vector<Held> held_findings_;  // of the section that has not ended
  // What the findings added now are about: the step, the entry whose key
  // they judge, and the entry whose first line (or Addr line) they are on.
  Step step_ = Step::kLine;
  uint32_t entry_ = kNone;
  uint32_t on_line_of_ = kNone;
  bool on_addr_line_ = false;
  DatabaseSize held_;
  FirstSections first_sections_;

  bool section_ = false;   // a section has begun
  bool skipping_ = false;  // it repeats an earlier one and is never read
  std::u16string section_name_;
  size_t header_line_ = 0;
  size_t header_at_ = 0;
  // The entries of the section, in the order they are first named, and a
  // table of them by number.
  std::deque<EntryState> entries_;
  std::vector<uint32_t> entry_slots_;  // index into entries_ + 1; 0 is empty
  uint32_t last_entry_ = 0;
  // Old and New lists waiting for their entry's other one, the places of
  // those no longer waiting, and the last few lists as a run reads them.
  std::vector<WaitingList> waiting_;
  std::vector<uint32_t> free_waiting_;
  struct RecentList {
    uint32_t id = kNone;
    std::optional<BytePattern> list;
  } recent_lists_[16];
  // Whether the section is read again when it ends, and the lines found.
  bool read_again_ = false;
  std::unordered_map<uint32_t, size_t> first_lines_, addr_lines_;
  std::optional<KeyValue> count_, size_, sha256_;
};

// The line holding byte `at` of a file, counted by the reader's own rules.
size_t LineOfByte(std::string_view bytes, size_t at, const ProfileFile::Passed& passed) {
  size_t line = 1;
  ProfileFile::FromView(bytes.substr(0, at + 1), nullptr, passed).ForEachLine([&](const Line& l) {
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

// FindInvalidUtf8 a piece at a time, telling `passed` how far it has got.
// A piece ends before a byte that continues no character, so that no
// character is cut in two.
size_t FirstInvalidUtf8(std::string_view bytes, const ProfileFile::Passed& passed) {
  constexpr size_t kPiece = size_t{1} << 20;
  for (size_t from = 0; from < bytes.size();) {
    size_t end = std::min(bytes.size(), from + kPiece);
    while (end < bytes.size() && (static_cast<uint8_t>(bytes[end]) & 0xC0) == 0x80) ++end;
    const size_t at = FindInvalidUtf8(bytes.substr(from, end - from));
    if (at != std::string_view::npos) return from + at;
    if (passed) passed(from, end);
    from = end;
  }
  return std::string_view::npos;
}

void LintBytes(std::string_view bytes, const ProfileFile::Passed& passed,
               std::vector<Finding>* findings) {
  const TextEncoding encoding = DetectTextEncoding(bytes);
  if (encoding == TextEncoding::kUtf16Le) return;
  if (encoding == TextEncoding::kUtf8WithMark) {
    findings->push_back({1, Code::kByteOrderMark,
                         u"the file starts with a UTF-8 byte-order mark: Linux skips it, "
                         u"but the Windows profile API reads it as part of line 1", {}});
  }
  const size_t at = FirstInvalidUtf8(bytes, passed);
  if (at == std::string_view::npos) return;
  const auto byte = static_cast<uint8_t>(bytes[at]);
  findings->push_back(
      {LineOfByte(bytes, at, passed), Code::kNotUtf8,
       u"byte " + HexBytes(&byte, 1) + u" at offset " + Decimal(at) +
           u" is not UTF-8 (the first such byte): Linux reads it as Windows-1252, "
           u"Windows in its ANSI code page", {}});
}

}  // namespace

std::vector<Finding> LintDatabase(std::string bytes, ProfileFile* profile, DatabaseSize* size) {
  // The string is moved into shared ownership before the view is taken, so the view points at the
  // final storage. Handing over the pointer then does not move the bytes, and the profile can keep
  // them alive.
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  const std::string_view view(*owned);
  return LintDatabase(view, std::move(owned), profile, size);
}

std::vector<Finding> LintDatabase(std::string_view bytes, std::shared_ptr<const void> owner,
                                  ProfileFile* profile, DatabaseSize* size) {
  std::vector<Finding> findings;
  // Collects in a vector what the streaming overload emits, so both give the same findings in the
  // same order.
  LintDatabase(
      bytes, std::move(owner), profile, [&](const Finding& f) { findings.push_back(f); }, size);
  return findings;
}

void LintDatabase(std::string_view bytes, std::shared_ptr<const void> owner,
                  ProfileFile* profile, const std::function<void(const Finding&)>& emit,
                  DatabaseSize* size, const ProfileFile::Passed& passed) {
  if (auto utf16 = Utf16NotRead(bytes)) {
    // Every line would be a finding about NUL bytes: the one that matters
    // is the encoding.
    *profile = ProfileFile::FromView(bytes, std::move(owner), passed);
    emit(*utf16);
    return;
  }
  std::vector<Finding> early;
  LintBytes(bytes, passed, &early);
  *profile = ProfileFile::FromView(bytes, std::move(owner), passed);
  Linter linter(*profile, std::move(early), emit);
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
  // The sort in FindSectionLines and the search in Find both go by this order; if they differed,
  // the binary search could miss keys that are there.
  if (kind_a != kind_b) return kind_a < kind_b;
  if (number_a != number_b) return number_a < number_b;
  return key_a < key_b;
}

}  // namespace

std::optional<size_t> SectionLines::Find(KeyName::Kind kind, EntryNumber number,
                                         EntryKey key) const {
  // The 0 is a placeholder for the value that lower_bound requires; the comparison ignores it and
  // uses the captured key.
  const auto it = std::lower_bound(
      keys_.begin(), keys_.end(), 0, [&](const KeyLine& k, int) {
        return KeyLineBefore(k.kind, k.number, k.key, kind, number, key);
      });
  // lower_bound gives the first key not before the wanted one, which may be a different key, so
  // all three parts are compared.
  if (it == keys_.end() || it->kind != kind || it->number != number || it->key != key)
    return std::nullopt;
  return it->line;
}

std::optional<size_t> SectionLines::LineOf(KeyName::Kind kind) const {
  // Keys outside entries are stored with number 0 and EntryKey::kAddr as fillers, and the lookup
  // has to use the same ones.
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
      lines.keys_.push_back({entry ? name.number : 0, line.number, name.kind,
                             entry ? name.entry_key : EntryKey::kAddr});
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
