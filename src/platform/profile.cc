#include "platform/profile.h"

#include <utility>
#include <variant>

#include "platform/text.h"

namespace kestrel {
namespace {

template <typename Char>
bool IsBlank(Char c) {
  return c == Char(' ') || c == Char('\t') || c == Char('\v');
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
void ForEachLine(std::basic_string_view<Char> text, Fn fn) {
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

template <typename Char>
std::basic_string_view<Char> View(const std::basic_string<Char>& text) {
  return text;
}

std::u16string Decode(std::u16string_view text) { return std::u16string(text); }
std::u16string Decode(std::string_view bytes) { return DecodeUtf8Cp1252(bytes); }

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

// FNV-1a over the ASCII-lower-cased units of a name.
template <typename Cursor>
uint64_t NameHash(Cursor units) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char16_t u; units.Next(&u);) {
    hash = (hash ^ AsciiLower(u)) * 0x100000001b3ull;
  }
  return hash;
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

}  // namespace

ProfileFile ProfileFile::FromBytes(std::string bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    return FromText(DecodeUtf16Le(std::string_view(bytes).substr(2)));
  }
  ProfileFile file;
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  file.text_ = std::move(bytes);
  return file;
}

ProfileFile ProfileFile::FromText(std::u16string text) {
  ProfileFile file;
  file.text_ = std::move(text);
  return file;
}

template <typename Char>
ProfileFile::Section ProfileFile::Index(std::basic_string_view<Char> text,
                                        const std::u16string& section) const {
  // Only the first section of a name is ever reached; its keys run to the
  // next header of any name.
  Section result;
  ForEachLine(text, [&](std::basic_string_view<Char> line) {
    const auto name = HeaderName(line);
    if (!name) {
      if (!result.found) return true;
      const auto trimmed = Trim(line);
      if (trimmed.empty() || trimmed.front() == Char(';')) return true;
      const size_t eq = line.find(Char('='));
      if (eq == std::basic_string_view<Char>::npos) return true;
      const auto key = Trim(line.substr(0, eq));
      const size_t value_length = line.size() - eq - 1;
      if (key.size() > UINT32_MAX || value_length > UINT32_MAX) return true;
      result.entries.push_back(
          {NameHash(Units<Char>(key)), static_cast<size_t>(key.data() - text.data()),
           static_cast<size_t>(line.data() - text.data()) + eq + 1,
           static_cast<uint32_t>(key.size()), static_cast<uint32_t>(value_length)});
      return true;
    }
    if (result.found) return false;
    result.found = SameName(Units<Char>(*name), Units<char16_t>(section));
    return true;
  });

  size_t size = 8;
  while (size < 2 * result.entries.size()) size *= 2;
  result.slots.assign(size, 0);
  for (size_t i = 0; i < result.entries.size(); ++i) {
    const KeyEntry& entry = result.entries[i];
    const auto key = text.substr(entry.key_at, entry.key_length);
    for (auto slot = static_cast<size_t>(entry.hash & (size - 1));;
         slot = (slot + 1) & (size - 1)) {
      const uint32_t taken = result.slots[slot];
      if (taken == 0) {
        result.slots[slot] = static_cast<uint32_t>(i + 1);
        break;
      }
      const KeyEntry& other = result.entries[taken - 1];
      if (other.hash == entry.hash &&
          SameName(Units<Char>(text.substr(other.key_at, other.key_length)),
                   Units<Char>(key))) {
        break;  // a later key of the same name is never reached
      }
    }
  }
  return result;
}

template <typename Char>
std::optional<std::u16string> ProfileFile::Lookup(
    std::basic_string_view<Char> text, const Section& section,
    std::u16string_view key) const {
  const uint64_t hash = NameHash(Units<char16_t>(key));
  const size_t mask = section.slots.size() - 1;
  for (auto slot = static_cast<size_t>(hash & mask);; slot = (slot + 1) & mask) {
    const uint32_t taken = section.slots[slot];
    if (taken == 0) return std::nullopt;
    const KeyEntry& entry = section.entries[taken - 1];
    if (entry.hash != hash ||
        !SameName(Units<Char>(text.substr(entry.key_at, entry.key_length)),
                  Units<char16_t>(key))) {
      continue;
    }
    std::u16string value =
        Decode(Trim(text.substr(entry.value_at, entry.value_length)));
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
}

std::optional<std::u16string> ProfileFile::Find(std::u16string_view section,
                                                std::u16string_view key) const {
  if (!last_ || section != last_name_) {
    auto it = sections_.find(std::u16string(section));
    if (it == sections_.end()) {
      const std::u16string name(section);
      Section indexed = std::visit(
          [&](const auto& text) { return Index(View(text), name); }, text_);
      it = sections_.emplace(name, std::move(indexed)).first;
    }
    last_name_ = section;
    last_ = &it->second;  // nodes of an unordered_map never move
  }
  if (!last_->found) return std::nullopt;
  return std::visit(
      [&](const auto& text) { return Lookup(View(text), *last_, key); }, text_);
}

std::u16string ProfileString(const ProfileFile& file,
                             std::u16string_view section,
                             std::u16string_view key,
                             std::u16string_view default_value,
                             size_t buffer_size) {
  const auto found = file.Find(section, key);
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

uint32_t ProfileInt(const ProfileFile& file, std::u16string_view section,
                    std::u16string_view key, int32_t default_value) {
  const auto found = file.Find(section, key);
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
  uint32_t value = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    uint32_t digit;
    if (c >= u'0' && c <= u'9') {
      digit = static_cast<uint32_t>(c - u'0');
    } else if (c >= u'a' && c <= u'f') {
      digit = static_cast<uint32_t>(c - u'a' + 10);
    } else if (c >= u'A' && c <= u'F') {
      digit = static_cast<uint32_t>(c - u'A' + 10);
    } else {
      break;
    }
    if (digit >= base) break;
    value = value * base + digit;  // wraps modulo 2^32, as the API does
  }
  return negative ? 0u - value : value;
}

}  // namespace kestrel
