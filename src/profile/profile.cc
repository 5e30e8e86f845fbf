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

// Calls `fn(line)` for every line of `text`; CRLF, LF and a lone CR all end
// a line. Stops when `fn` returns false.
template <typename Char, typename Fn>
void ForEachRawLine(std::basic_string_view<Char> text, Fn fn) {
  size_t pos = 0;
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

}  // namespace

ProfileFile ProfileFile::FromBytes(std::string bytes) {
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  const std::string_view view = *owned;
  return FromView(view, std::move(owned));
}

ProfileFile ProfileFile::FromView(std::string_view bytes, std::shared_ptr<const void> owner) {
  const TextEncoding encoding = DetectTextEncoding(bytes);
  if (encoding == TextEncoding::kUtf16Le) {
    ProfileFile file = FromText(DecodeUtf16Le(bytes.substr(kUtf16LeMark.size())));
    file.encoding_ = encoding;
    return file;
  }
  ProfileFile file;
  // The mark is skipped in place: moving a large file's bytes costs time.
  file.skip_ = MarkOf(encoding).size();
  file.encoding_ = encoding;
  file.text_ = bytes;
  file.owner_ = std::move(owner);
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

template <typename Char>
ProfileFile::Section ProfileFile::Index(std::basic_string_view<Char> text,
                                        const std::u16string& section) const {
  // Only the first section of a name is ever reached; its keys run to the
  // next header of any name.
  Section result;
  // Stored keys compare as names: ASCII ones byte by byte, others decoded.
  auto same_key = [&](const KeyEntry& entry, std::basic_string_view<Char> key) {
    const auto stored = text.substr(entry.key_at, entry.key_length);
    if (IsAscii(stored) && IsAscii(key)) {
      if (stored.size() != key.size()) return false;
      for (size_t i = 0; i < key.size(); ++i)
        if (AsciiLower(static_cast<char16_t>(stored[i])) != AsciiLower(static_cast<char16_t>(key[i])))
          return false;
      return true;
    }
    return SameName(Units<Char>(stored), Units<Char>(key));
  };
  // Keys seen lately, by their exact text: a key repeated over and over
  // costs a comparison, not a hash. Only a shortcut; the table decides.
  struct Recent {
    size_t at = 0;
    size_t length = SIZE_MAX;
  } recent[64];
  bool empty_key_seen = false;
  auto insert = [&](std::basic_string_view<Char> key) {
    using Unit = std::make_unsigned_t<Char>;
    Recent& seen = recent[key.empty() ? 0
                                      : (key.size() * 31 + static_cast<Unit>(key.front()) +
                                         7u * static_cast<Unit>(key.back())) &
                                            63];
    if (seen.length == key.size() &&
        std::equal(key.begin(), key.end(), text.begin() + static_cast<ptrdiff_t>(seen.at))) {
      return;
    }
    seen = {static_cast<size_t>(key.data() - text.data()), key.size()};
    const uint32_t hash = KeyHash(key);
    if (2 * (result.entries.size() + 1) > result.slots.size()) {
      const size_t size = result.slots.empty() ? 8 : 2 * result.slots.size();
      result.slots.assign(size, 0);
      for (size_t i = 0; i < result.entries.size(); ++i) {
        size_t slot = result.entries[i].hash & (size - 1);
        for (++probes_; result.slots[slot] != 0; ++probes_) slot = (slot + 1) & (size - 1);
        result.slots[slot] = static_cast<uint32_t>(i + 1);
      }
    }
    const size_t mask = result.slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      ++probes_;
      const uint32_t taken = result.slots[slot];
      if (taken == 0) {
        result.entries.push_back({static_cast<size_t>(key.data() - text.data()),
                                  static_cast<uint32_t>(key.size()), hash});
        result.slots[slot] = static_cast<uint32_t>(result.entries.size());
        return;
      }
      const KeyEntry& other = result.entries[taken - 1];
      if (other.hash == hash && same_key(other, key)) {
        return;  // a later key of the same name is never reached
      }
    }
  };
  // One pass, each character looked at about once: a file of millions of
  // short lines must cost little more than its reading.
  const Char* p = text.data();
  const Char* const end = p + text.size();
  auto line_end = [end](const Char* at) {
    while (at < end && *at != Char('\n') && *at != Char('\r')) ++at;
    return at;
  };
  // The section's header: a "[" that only blanks separate from the start of
  // its line. Jumping from one "[" to the next passes over the other
  // sections without looking at their lines.
  for (;;) {
    const Char* const bracket = std::find(p, end, Char('['));
    if (bracket == end) return result;
    const Char* before = bracket;
    while (before > text.data() && IsBlank(before[-1])) --before;
    p = bracket + 1;
    if (before != text.data() && before[-1] != Char('\n') && before[-1] != Char('\r'))
      continue;
    p = line_end(bracket);
    const auto name =
        HeaderName(std::basic_string_view<Char>(bracket, static_cast<size_t>(p - bracket)));
    if (SameName(Units<Char>(*name), Units<char16_t>(section))) break;
  }
  result.found = true;
  while (p < end) {
    while (p < end && IsBlank(*p)) ++p;
    if (p == end) break;
    if (*p == Char('\n') || *p == Char('\r')) {
      ++p;
      continue;
    }
    if (*p == Char('[')) break;  // the next section: this one is complete
    if (*p == Char(';')) {
      p = line_end(p);
      continue;
    }
    const Char* const key_begin = p;
    while (p < end && *p != Char('=') && *p != Char('\n') && *p != Char('\r')) ++p;
    if (p == end || *p != Char('=')) continue;  // no "=": not a key
    const Char* key_end = p;
    while (key_end > key_begin && IsBlank(key_end[-1])) --key_end;
    if (key_end == key_begin) {
      // The empty key, however often it comes: indexed once.
      if (!empty_key_seen) insert(std::basic_string_view<Char>(key_begin, 0));
      empty_key_seen = true;
    } else if (static_cast<size_t>(key_end - key_begin) < UINT32_MAX &&
               result.entries.size() < UINT32_MAX - 1) {
      insert(std::basic_string_view<Char>(key_begin, static_cast<size_t>(key_end - key_begin)));
    }
    p = line_end(p);
  }
  return result;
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

void ProfileFile::ForEachLine(const std::function<bool(const Line&)>& fn) const {
  Visit([&](auto text) {
    using Char = typename decltype(text)::value_type;
    size_t number = 0;
    Line line;  // one for all lines, its text buffers reused
    ForEachRawLine(text, [&](std::basic_string_view<Char> raw) {
      line.number = ++number;
      line.header_closed = true;
      line.name.clear();
      line.value.clear();
      DecodeInto(&line.text, raw);
      if (const auto name = HeaderName(raw)) {
        line.kind = Line::Kind::kSection;
        DecodeInto(&line.name, *name);
        line.header_closed = raw.find(Char(']')) != std::basic_string_view<Char>::npos;
      } else if (const auto key = KeyOf(raw)) {
        line.kind = Line::Kind::kKey;
        DecodeInto(&line.name, *key);
        ValueInto(&line.value, raw.substr(raw.find(Char('=')) + 1));
      } else {
        const auto trimmed = Trim(raw);
        line.kind = trimmed.empty()               ? Line::Kind::kBlank
                    : trimmed.front() == Char(';') ? Line::Kind::kComment
                                                   : Line::Kind::kOther;
      }
      return fn(line);
    });
    return 0;
  });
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
