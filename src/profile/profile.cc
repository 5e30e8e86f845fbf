#include "profile/profile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#ifdef __linux__
#include <sys/random.h>
#else
#include <random>
#endif

#include "text/numbers.h"
#include "text/text.h"

namespace kestrel {
namespace {

bool FillRandom(void* data, size_t size) {
#ifdef __linux__
  return ::getrandom(data, size, 0) == static_cast<ssize_t>(size);
#else
  std::random_device device;
  auto* bytes = static_cast<unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(device());
  return true;
#endif
}

template <typename Char>
bool IsBlank(Char c) {
  return IsProfileBlank(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(c)));
}

template <typename Char>
std::basic_string_view<Char> Trim(std::basic_string_view<Char> s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Calls `fn(line)` for every line of `text` from `pos` on; CRLF, LF and a
// lone CR all end a line. Stops when `fn` returns false.
template <typename Char, typename Fn>
void ForEachRawLine(std::basic_string_view<Char> text, size_t pos, Fn fn) {
  const size_t end = text.size();
  while (pos < end) {
    size_t stop = pos;
    while (stop < end && text[stop] != Char('\n') && text[stop] != Char('\r'))
      ++stop;
    if (!fn(text.substr(pos, stop - pos))) return;
    if (stop + 1 < end && text[stop] == Char('\r') && text[stop + 1] == Char('\n'))
      ++stop;
    pos = stop + 1;
  }
}

// The name of a section header line, or nullopt when the line is none.
template <typename Char>
std::optional<std::basic_string_view<Char>> HeaderName(
    std::basic_string_view<Char> line) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i == line.size() || line[i] != Char('[')) return std::nullopt;
  std::basic_string_view<Char> name = line.substr(i + 1);
  const size_t close = name.find(Char(']'));
  if (close != std::basic_string_view<Char>::npos) name = name.substr(0, close);
  return Trim(name);
}

// Stored text as UTF-16 into `out`, whose storage is reused: a file of a
// million lines must not cost a million allocations.
void DecodeInto(std::u16string* out, std::u16string_view text) { out->assign(text); }
void DecodeInto(std::u16string* out, std::string_view bytes) {
  out->clear();
  size_t ascii = 0;
  while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
  out->append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(ascii));
  if (ascii < bytes.size()) *out += DecodeUtf8Cp1252(bytes.substr(ascii));
}

// Reads stored text one UTF-16 unit at a time, decoding UTF-8 on the fly.
template <typename Char>
class Units;
template <>
class Units<char16_t> {
 public:
  explicit Units(std::u16string_view text) : text_(text) {}
  bool Next(char16_t* unit) {
    if (pos_ == text_.size()) return false;
    *unit = text_[pos_++];
    return true;
  }

 private:
  std::u16string_view text_;
  size_t pos_ = 0;
};
template <>
class Units<char> : public Utf8Cp1252Cursor {
 public:
  using Utf8Cp1252Cursor::Utf8Cp1252Cursor;
};

// SipHash-1-3 over the ASCII-lower-cased units of a name, with a key drawn
// once per process: nobody can write a database whose keys share a slot.
class KeyedHash {
 public:
  struct Key {
    uint64_t k0, k1;
  };
  KeyedHash() : KeyedHash(ProcessKey()) {}
  explicit KeyedHash(const Key& k) {
    v_[0] = k.k0 ^ 0x736f6d6570736575ull;
    v_[1] = k.k1 ^ 0x646f72616e646f6dull;
    v_[2] = k.k0 ^ 0x6c7967656e657261ull;
    v_[3] = k.k1 ^ 0x7465646279746573ull;
  }
  void Add(char16_t unit) {
    word_ |= uint64_t{unit} << (16 * filled_);
    bytes_ += 2;
    if (++filled_ == 4) {
      Compress(word_);
      word_ = 0;
      filled_ = 0;
    }
  }
  uint64_t Finish() {
    Compress(word_ | (bytes_ << 56));
    v_[2] ^= 0xff;
    for (int i = 0; i < 3; ++i) Round();
    return v_[0] ^ v_[1] ^ v_[2] ^ v_[3];
  }

 private:
  static const Key& ProcessKey() {
    static const Key key = [] {
      Key k{0, 0};
      if (!FillRandom(&k, sizeof k)) {
        // No random source: still differs between runs and machines.
        const auto now = static_cast<uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        k.k0 = now ^ reinterpret_cast<uintptr_t>(&k);
        k.k1 = (now << 1) ^ 0x9e3779b97f4a7c15ull;
      }
      return k;
    }();
    return key;
  }
  static uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void Round() {
    v_[0] += v_[1], v_[1] = Rotl(v_[1], 13), v_[1] ^= v_[0], v_[0] = Rotl(v_[0], 32);
    v_[2] += v_[3], v_[3] = Rotl(v_[3], 16), v_[3] ^= v_[2];
    v_[0] += v_[3], v_[3] = Rotl(v_[3], 21), v_[3] ^= v_[0];
    v_[2] += v_[1], v_[1] = Rotl(v_[1], 17), v_[1] ^= v_[2], v_[2] = Rotl(v_[2], 32);
  }
  void Compress(uint64_t m) {
    v_[3] ^= m;
    Round();
    v_[0] ^= m;
  }

  uint64_t v_[4];
  uint64_t word_ = 0;
  uint64_t bytes_ = 0;
  int filled_ = 0;
};

template <typename Cursor>
uint32_t NameHash(Cursor units) {
  KeyedHash hash;
  for (char16_t u; units.Next(&u);) hash.Add(AsciiLower(u));
  return static_cast<uint32_t>(hash.Finish());
}

template <typename Char>
bool IsAscii(std::basic_string_view<Char> s) {
  for (Char c : s)
    if (static_cast<std::make_unsigned_t<Char>>(c) >= 0x80) return false;
  return true;
}

// NameHash of a key as stored, without decoding where it is ASCII (nearly
// always): the same units go into the same hash.
template <typename Char>
uint32_t KeyHash(std::basic_string_view<Char> key) {
  if (!IsAscii(key)) return NameHash(Units<Char>(key));
  KeyedHash hash;
  for (Char c : key) hash.Add(AsciiLower(static_cast<char16_t>(c)));
  return static_cast<uint32_t>(hash.Finish());
}

template <typename A, typename B>
bool SameName(A a, B b) {
  for (;;) {
    char16_t x, y;
    const bool more_a = a.Next(&x), more_b = b.Next(&y);
    if (more_a != more_b) return false;
    if (!more_a) return true;
    if (AsciiLower(x) != AsciiLower(y)) return false;
  }
}

// The trimmed key of a key line; nullopt for blank, comment and other
// lines. Header lines are told apart before this is asked.
template <typename Char>
std::optional<std::basic_string_view<Char>> KeyOf(std::basic_string_view<Char> line) {
  const auto trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == Char(';')) return std::nullopt;
  const size_t eq = line.find(Char('='));
  if (eq == std::basic_string_view<Char>::npos) return std::nullopt;
  return Trim(line.substr(0, eq));
}

// A value as a lookup returns it: trimmed, one outer pair of matching
// quotes removed.
template <typename Char>
void ValueInto(std::u16string* value, std::basic_string_view<Char> raw) {
  DecodeInto(value, Trim(raw));
  if (value->size() >= 2 && (value->front() == u'"' || value->front() == u'\'') &&
      value->back() == value->front()) {
    value->pop_back();
    value->erase(0, 1);
  }
}

template <typename Char>
std::u16string ValueOf(std::basic_string_view<Char> raw) {
  std::u16string value;
  ValueInto(&value, raw);
  return value;
}

// Where the line that `at` is in ends: at its line break or the text's end.
template <typename Char>
const Char* LineEnd(const Char* at, const Char* end) {
  while (at < end && *at != Char('\n') && *at != Char('\r')) ++at;
  return at;
}

// How much a scan reads, or reads again, before it tells the bytes' holder
// how far it has got: about what a mapped file keeps in memory for it.
constexpr size_t kPassedStep = size_t{1} << 20;
// What coming back to one line costs in memory: the page it is on.
constexpr size_t kPageSize = 4096;

}  // namespace

ProfileFile ProfileFile::FromBytes(std::string bytes) {
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  const std::string_view view = *owned;
  return FromView(view, std::move(owned));
}

ProfileFile ProfileFile::FromView(std::string_view bytes, std::shared_ptr<const void> owner,
                                  Passed passed) {
  const TextEncoding encoding = DetectTextEncoding(bytes);
  if (encoding == TextEncoding::kUtf16Le) {
    ProfileFile file = FromText(DecodeUtf16Le(bytes.substr(kUtf16LeMark.size())));
    file.encoding_ = encoding;
    // Decoded, the bytes are never read again.
    if (passed) passed(0, bytes.size());
    return file;
  }
  ProfileFile file;
  // The mark is skipped in place: moving a large file's bytes costs time.
  file.skip_ = MarkOf(encoding).size();
  file.encoding_ = encoding;
  file.text_ = bytes;
  file.owner_ = std::move(owner);
  file.passed_ = std::move(passed);
  return file;
}

ProfileFile ProfileFile::FromText(std::u16string text) {
  auto owned = std::make_shared<const std::u16string>(std::move(text));
  ProfileFile file;
  file.text_ = std::u16string_view(*owned);
  file.owner_ = std::move(owned);
  return file;
}

template <typename Fn>
decltype(auto) ProfileFile::Visit(Fn fn) const {
  return std::visit([&](auto text) { return fn(text.substr(std::min(skip_, text.size()))); },
                    text_);
}

void ProfileFile::Scanned(size_t units, size_t end) const {
  if (!passed_) return;
  unpassed_ += units;
  if (unpassed_ < kPassedStep) return;
  // What was read again lies before what it was told of last.
  const size_t begin = came_back_ || told_ > end ? 0 : told_;
  unpassed_ = 0;
  came_back_ = false;
  told_ = end;
  passed_(skip_ + begin, skip_ + end);
}

void ProfileFile::CameBack(size_t units) const {
  if (!passed_) return;
  unpassed_ += units;
  came_back_ = true;
}

// A section's keys as they are indexed: the first line of each distinct
// name, in an open-addressing table that doubles as it fills.
template <typename Char>
class ProfileFile::KeyTable {
 public:
  KeyTable(std::basic_string_view<Char> text, Section* section, uint64_t* probes)
      : text_(text), section_(*section), probes_(*probes) {}

  // A key of the section, in file order: a later one of a name already
  // there is never reached, and costs a comparison or a probe.
  void Add(std::basic_string_view<Char> key) {
    if (key.empty()) {
      // The empty key, however often it comes: indexed once.
      if (!empty_key_seen_) Insert(key);
      empty_key_seen_ = true;
      return;
    }
    if (key.size() >= UINT32_MAX || section_.entries.size() >= UINT32_MAX - 1) return;
    if (SeenLately(key)) return;
    Insert(key);
  }

 private:
  // Keys seen lately, by their exact text: a key repeated over and over
  // costs a comparison, not a hash. Only a shortcut; the table decides.
  bool SeenLately(std::basic_string_view<Char> key) {
    using Unit = std::make_unsigned_t<Char>;
    Recent& seen = recent_[(key.size() * 31 + static_cast<Unit>(key.front()) +
                            7u * static_cast<Unit>(key.back())) &
                           63];
    if (seen.length == key.size() &&
        std::equal(key.begin(), key.end(), text_.begin() + static_cast<ptrdiff_t>(seen.at))) {
      return true;
    }
    seen = {At(key), key.size()};
    return false;
  }

  void Insert(std::basic_string_view<Char> key) {
    const uint32_t hash = KeyHash(key);
    if (2 * (section_.entries.size() + 1) > section_.slots.size()) Grow();
    const size_t mask = section_.slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      ++probes_;
      const uint32_t taken = section_.slots[slot];
      if (taken == 0) {
        section_.entries.push_back({At(key), static_cast<uint32_t>(key.size()), hash});
        section_.slots[slot] = static_cast<uint32_t>(section_.entries.size());
        return;
      }
      const KeyEntry& other = section_.entries[taken - 1];
      if (other.hash == hash && SameKey(other, key)) return;
    }
  }

  void Grow() {
    const size_t size = section_.slots.empty() ? 8 : 2 * section_.slots.size();
    section_.slots.assign(size, 0);
    for (size_t i = 0; i < section_.entries.size(); ++i) {
      size_t slot = section_.entries[i].hash & (size - 1);
      for (++probes_; section_.slots[slot] != 0; ++probes_) slot = (slot + 1) & (size - 1);
      section_.slots[slot] = static_cast<uint32_t>(i + 1);
    }
  }

  // Stored keys compare as names: ASCII ones byte by byte, others decoded.
  bool SameKey(const KeyEntry& entry, std::basic_string_view<Char> key) const {
    const auto stored = text_.substr(entry.key_at, entry.key_length);
    if (IsAscii(stored) && IsAscii(key)) {
      if (stored.size() != key.size()) return false;
      for (size_t i = 0; i < key.size(); ++i) {
        if (AsciiLower(static_cast<char16_t>(stored[i])) !=
            AsciiLower(static_cast<char16_t>(key[i])))
          return false;
      }
      return true;
    }
    return SameName(Units<Char>(stored), Units<Char>(key));
  }

  size_t At(std::basic_string_view<Char> key) const {
    return static_cast<size_t>(key.data() - text_.data());
  }

  struct Recent {
    size_t at = 0;
    size_t length = SIZE_MAX;
  };
  std::basic_string_view<Char> text_;
  Section& section_;
  uint64_t& probes_;
  Recent recent_[64];
  bool empty_key_seen_ = false;
};

template <typename Char>
ProfileFile::Section ProfileFile::Index(std::basic_string_view<Char> text,
                                        const std::u16string& section) const {
  // Only the first section of a name is ever reached; its keys run to the
  // next header of any name.
  Section result;
  const std::optional<size_t> keys = FindHeader(text, section);
  if (!keys) return result;
  result.found = true;
  IndexKeys(text, *keys, &result);
  return result;
}

// Where the line after the first header named `section` starts, or nullopt.
template <typename Char>
std::optional<size_t> ProfileFile::FindHeader(std::basic_string_view<Char> text,
                                              const std::u16string& section) const {
  // A header is a "[" that only blanks separate from the start of its line.
  // Jumping from one "[" to the next passes over the other sections without
  // looking at their lines.
  const Char* const begin = text.data();
  const Char* const end = begin + text.size();
  const Char* p = begin;
  for (const Char* told = begin;;) {
    Scanned(static_cast<size_t>(p - told), static_cast<size_t>(p - begin));
    told = p;
    const Char* const bracket = std::find(p, end, Char('['));
    if (bracket == end) return std::nullopt;
    const Char* before = bracket;
    while (before > begin && IsBlank(before[-1])) --before;
    p = bracket + 1;
    if (before != begin && before[-1] != Char('\n') && before[-1] != Char('\r')) continue;
    p = LineEnd(bracket, end);
    const auto name =
        HeaderName(std::basic_string_view<Char>(bracket, static_cast<size_t>(p - bracket)));
    if (SameName(Units<Char>(*name), Units<char16_t>(section)))
      return static_cast<size_t>(p - begin);
  }
}

// The key lines from `from` up to the next header, in one pass that looks
// at each character about once: a file of millions of short lines must
// cost little more than its reading.
template <typename Char>
void ProfileFile::IndexKeys(std::basic_string_view<Char> text, size_t from,
                            Section* section) const {
  KeyTable<Char> table(text, section, &probes_);
  const Char* p = text.data() + from;
  const Char* const end = text.data() + text.size();
  // The keys are found again where they are when asked for: the pages
  // passed need not stay.
  for (const Char* told = p; p < end;) {
    Scanned(static_cast<size_t>(p - told), static_cast<size_t>(p - text.data()));
    told = p;
    while (p < end && IsBlank(*p)) ++p;
    if (p == end) break;
    if (*p == Char('\n') || *p == Char('\r')) {
      ++p;
      continue;
    }
    if (*p == Char('[')) break;  // the next section: this one is complete
    if (*p == Char(';')) {
      p = LineEnd(p, end);
      continue;
    }
    const Char* const key_begin = p;
    while (p < end && *p != Char('=') && *p != Char('\n') && *p != Char('\r')) ++p;
    if (p == end || *p != Char('=')) continue;  // no "=": not a key
    const Char* key_end = p;
    while (key_end > key_begin && IsBlank(key_end[-1])) --key_end;
    table.Add(std::basic_string_view<Char>(key_begin, static_cast<size_t>(key_end - key_begin)));
    p = LineEnd(p, end);
  }
}

template <typename Char>
std::optional<std::u16string> ProfileFile::Lookup(
    std::basic_string_view<Char> text, const Section& section,
    std::u16string_view key) const {
  if (section.slots.empty()) return std::nullopt;
  const uint32_t hash = NameHash(Units<char16_t>(key));
  const size_t mask = section.slots.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    ++probes_;
    const uint32_t taken = section.slots[slot];
    if (taken == 0) return std::nullopt;
    const KeyEntry& entry = section.entries[taken - 1];
    if (entry.hash != hash ||
        !SameName(Units<Char>(text.substr(entry.key_at, entry.key_length)),
                  Units<char16_t>(key))) {
      continue;
    }
    // The value runs from the first "=" after the key to the end of its line.
    const size_t eq = text.find(Char('='), entry.key_at + entry.key_length);
    size_t end = eq + 1;
    while (end < text.size() && text[end] != Char('\n') && text[end] != Char('\r')) ++end;
    return ValueOf(text.substr(eq + 1, end - eq - 1));
  }
}

std::optional<std::u16string> ProfileFile::Find(std::u16string_view section,
                                                std::u16string_view key) const {
  if (!last_ || section != last_name_) {
    auto it = sections_.find(std::u16string(section));
    if (it == sections_.end()) {
      const std::u16string name(section);
      Section indexed = Visit([&](auto text) { return Index(text, name); });
      it = sections_.emplace(name, std::move(indexed)).first;
    }
    last_name_ = section;
    last_ = &it->second;  // nodes of an unordered_map never move
  }
  if (!last_->found) return std::nullopt;
  return Visit([&](auto text) { return Lookup(text, *last_, key); });
}

namespace {

// One line as the reader classifies it, from its raw text; `line.number`
// and `line.at` are left to the caller.
template <typename Char>
void Classify(std::basic_string_view<Char> raw, ProfileFile::Line* line) {
  using Line = ProfileFile::Line;
  line->header_closed = true;
  line->name.clear();
  line->value.clear();
  DecodeInto(&line->text, raw);
  if (const auto name = HeaderName(raw)) {
    line->kind = Line::Kind::kSection;
    DecodeInto(&line->name, *name);
    line->header_closed = raw.find(Char(']')) != std::basic_string_view<Char>::npos;
  } else if (const auto key = KeyOf(raw)) {
    line->kind = Line::Kind::kKey;
    DecodeInto(&line->name, *key);
    ValueInto(&line->value, raw.substr(raw.find(Char('=')) + 1));
  } else {
    const auto trimmed = Trim(raw);
    line->kind = trimmed.empty()               ? Line::Kind::kBlank
                 : trimmed.front() == Char(';') ? Line::Kind::kComment
                                                : Line::Kind::kOther;
  }
}

}  // namespace

void ProfileFile::ForEachLineFrom(size_t at, size_t number,
                                  const std::function<bool(const Line&)>& fn) const {
  Visit([&](auto text) {
    using Char = typename decltype(text)::value_type;
    Line line;  // one for all lines, its text buffers reused
    line.number = number - 1;
    if (at < told_) CameBack(0);
    ForEachRawLine(text, at, [&](std::basic_string_view<Char> raw) {
      ++line.number;
      line.at = static_cast<size_t>(raw.data() - text.data());
      Classify(raw, &line);
      if (!fn(line)) return false;
      Scanned(raw.size() + 1, line.at + raw.size());
      return true;
    });
    return 0;
  });
}

ProfileFile::Line ProfileFile::LineAt(size_t at, size_t number) const {
  Line line;
  line.number = number;
  line.at = at;
  Visit([&](auto text) {
    using Char = typename decltype(text)::value_type;
    const Char* const begin = text.data() + std::min(at, text.size());
    const Char* const end = text.data() + text.size();
    const auto raw =
        std::basic_string_view<Char>(begin, static_cast<size_t>(LineEnd(begin, end) - begin));
    Classify(raw, &line);
    // Read again: the scan that comes next tells the holder it is done with
    // it, and what coming back costs is at least its page.
    CameBack(raw.size() + kPageSize);
    return 0;
  });
  return line;
}

namespace {

std::optional<std::u16string_view> AsView(const std::optional<std::u16string>& found) {
  if (!found) return std::nullopt;
  return std::u16string_view(*found);
}

}  // namespace

uint32_t ProfileNameHash(std::u16string_view name, uint64_t k0, uint64_t k1) {
  KeyedHash hash(KeyedHash::Key{k0, k1});
  for (char16_t unit : name) hash.Add(AsciiLower(unit));
  return static_cast<uint32_t>(hash.Finish());
}

uint64_t ProfileNameHash(std::u16string_view name) {
  KeyedHash hash;
  for (char16_t unit : name) hash.Add(AsciiLower(unit));
  return hash.Finish();
}

uint64_t ProfileUnitsHash(std::u16string_view units) {
  KeyedHash hash;
  for (char16_t unit : units) hash.Add(unit);
  return hash.Finish();
}

std::u16string ProfileString(const ProfileFile& file,
                             std::u16string_view section,
                             std::u16string_view key,
                             std::u16string_view default_value,
                             size_t buffer_size) {
  return ProfileStringValue(AsView(file.Find(section, key)), default_value, buffer_size);
}

uint32_t ProfileInt(const ProfileFile& file, std::u16string_view section,
                    std::u16string_view key, int32_t default_value) {
  return ProfileIntValue(AsView(file.Find(section, key)), default_value);
}

std::u16string ProfileStringValue(std::optional<std::u16string_view> found,
                                  std::u16string_view default_value, size_t buffer_size) {
  std::u16string_view value;
  if (found) {
    value = *found;
  } else {
    value = default_value;
    while (!value.empty() && value.back() == u' ') value.remove_suffix(1);
  }
  value = value.substr(0, value.find(u'\0'));
  if (buffer_size == 0) return {};
  return std::u16string(value.substr(0, buffer_size - 1));
}

uint32_t ProfileIntValue(std::optional<std::u16string_view> found, int32_t default_value) {
  if (!found || found->empty()) return static_cast<uint32_t>(default_value);
  const std::u16string_view s = *found;
  size_t i = 0;
  while (i < s.size() && s[i] != 0 && s[i] <= u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    negative = s[i] == u'-';
    ++i;
  }
  uint32_t base = 10;
  if (i + 1 < s.size() && s[i] == u'0') {
    if (s[i + 1] == u'x') base = 16;
    if (s[i + 1] == u'o') base = 8;
    if (s[i + 1] == u'b') base = 2;
    if (base != 10) i += 2;
  }
  // Wraps modulo 2^32, as the API does.
  const auto value = static_cast<uint32_t>(ScanDigits(s, i, base, UINT64_MAX).wrapped);
  return negative ? 0u - value : value;
}

}  // namespace kestrel
