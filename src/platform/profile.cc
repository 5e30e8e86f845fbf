#include "platform/profile.h"

#include <utility>

#include "platform/text.h"

namespace kestrel {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\v'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Calls `fn(line_begin, line)` for every line in text[begin, end); CRLF,
// LF and a lone CR all end a line.
template <typename Fn>
void ForEachLine(std::u16string_view text, size_t begin, size_t end, Fn fn) {
  size_t pos = begin;
  while (pos < end) {
    size_t stop = pos;
    while (stop < end && text[stop] != u'\n' && text[stop] != u'\r') ++stop;
    if (!fn(pos, text.substr(pos, stop - pos))) return;
    if (stop < end && text[stop] == u'\r' && stop + 1 < end &&
        text[stop + 1] == u'\n') {
      ++stop;
    }
    pos = stop + 1;
  }
}

// The name of a section header line, or nullopt when the line is none.
std::optional<std::u16string_view> HeaderName(std::u16string_view line) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i == line.size() || line[i] != u'[') return std::nullopt;
  std::u16string_view name = line.substr(i + 1);
  const size_t close = name.find(u']');
  if (close != std::u16string_view::npos) name = name.substr(0, close);
  return Trim(name);
}

}  // namespace

ProfileFile ProfileFile::FromBytes(std::string_view bytes) {
  return FromText(DecodeProfileBytes(bytes));
}

ProfileFile ProfileFile::FromText(std::u16string text) {
  ProfileFile file;
  file.text_ = std::move(text);
  const std::u16string_view all = file.text_;
  Section* current = nullptr;
  ForEachLine(all, 0, all.size(), [&](size_t begin, std::u16string_view line) {
    const auto name = HeaderName(line);
    if (!name) return true;
    if (current) current->end = begin;
    // A repeated section is never reached: its keys belong to nobody.
    auto [it, inserted] = file.sections_.try_emplace(AsciiLower(*name));
    current = inserted ? &it->second : nullptr;
    if (current) {
      current->begin = begin + line.size();
      current->end = all.size();
    }
    return true;
  });
  return file;
}

void ProfileFile::IndexKeys(Section* section) const {
  section->indexed = true;
  const std::u16string_view all = text_;
  ForEachLine(all, section->begin, section->end,
              [&](size_t, std::u16string_view line) {
                const std::u16string_view trimmed = Trim(line);
                if (trimmed.empty() || trimmed.front() == u';') return true;
                const size_t eq = line.find(u'=');
                if (eq == std::u16string_view::npos) return true;
                section->keys.try_emplace(AsciiLower(Trim(line.substr(0, eq))),
                                          line.substr(eq + 1));
                return true;
              });
}

std::optional<std::u16string_view> ProfileFile::Find(
    std::u16string_view section, std::u16string_view key) const {
  auto it = sections_.find(AsciiLower(section));
  if (it == sections_.end()) return std::nullopt;
  if (!it->second.indexed) IndexKeys(&it->second);
  auto k = it->second.keys.find(AsciiLower(key));
  if (k == it->second.keys.end()) return std::nullopt;
  std::u16string_view value = Trim(k->second);
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

std::u16string ProfileString(const ProfileFile& file,
                             std::u16string_view section,
                             std::u16string_view key,
                             std::u16string_view default_value,
                             size_t buffer_size) {
  std::u16string_view value;
  if (auto found = file.Find(section, key)) {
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
  std::u16string_view s = *found;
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
