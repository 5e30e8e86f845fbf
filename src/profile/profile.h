// "Profile" is what the Windows API calls an INI file; this room is the INI reader.
//
// An in-memory reader of profile (INI) files that answers lookups the way
// the Windows profile API does, so that a database reads the same on every
// platform. The file is read once; a section is found by one scan the first
// time it is asked for, and its keys are indexed then. Nothing else of the
// file is decoded, so a large database costs little more than its reading.
// A scan tells the bytes' holder how far it has got, so that a mapped file
// need not keep the pages it has passed in memory.
#ifndef KESTREL_PROFILE_PROFILE_H_
#define KESTREL_PROFILE_PROFILE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "text/text.h"

namespace kestrel {

class ProfileFile {
 public:
  // How the file's bytes were read.
  using Encoding = TextEncoding;

  ProfileFile() = default;
  // Copies share the text; what was looked up is found again.
  ProfileFile(const ProfileFile& other)
      : text_(other.text_), owner_(other.owner_), passed_(other.passed_), skip_(other.skip_),
        encoding_(other.encoding_) {}
  ProfileFile(ProfileFile&& other) noexcept
      : text_(other.text_), owner_(std::move(other.owner_)), passed_(std::move(other.passed_)),
        skip_(other.skip_), encoding_(other.encoding_) {}
  ProfileFile& operator=(const ProfileFile& other) {
    return *this = ProfileFile(other);
  }
  ProfileFile& operator=(ProfileFile&& other) noexcept {
    text_ = other.text_;
    owner_ = std::move(other.owner_);
    passed_ = std::move(other.passed_);
    skip_ = other.skip_;
    encoding_ = other.encoding_;
    sections_.clear();
    last_ = nullptr;
    return *this;
  }
  // Takes the file's raw bytes: UTF-16LE after an FF FE mark, otherwise
  // UTF-8 (a UTF-8 mark skipped) with invalid bytes read as Windows-1252.
  static ProfileFile FromBytes(std::string bytes);
  // Told, as a scan goes, that it is done for now with the bytes from
  // `begin` to `end`: their holder may let their pages go, which must read
  // the same when they are read again.
  using Passed = std::function<void(size_t begin, size_t end)>;
  // The same over bytes it does not own (a mapped file): they are read in
  // place, and `owner` keeps them alive for as long as this file or a copy
  // of it lives. `passed`, when given, hears how far each scan has got.
  static ProfileFile FromView(std::string_view bytes, std::shared_ptr<const void> owner,
                              Passed passed = {});
  static ProfileFile FromText(std::u16string text);

  Encoding encoding() const { return encoding_; }

  // The value of `key` in the first section named `section`, trimmed and
  // with one outer pair of matching quotes removed; nullopt when the
  // section or the key is missing. Names match ignoring ASCII case.
  std::optional<std::u16string> Find(std::u16string_view section,
                                     std::u16string_view key) const;

  // One line as the reader classifies it, for tools that report on a
  // database line by line.
  struct Line {
    enum class Kind { kBlank, kComment, kSection, kKey, kOther };
    Kind kind = Kind::kBlank;
    size_t number = 0;         // counted from 1, as editors count them
    std::u16string text;       // the whole line, decoded
    std::u16string name;       // of a section or key, trimmed
    std::u16string value;      // of a key, as a lookup returns it
    bool header_closed = true;  // a section header has its "]"
    size_t at = 0;             // where it starts in the file's text, for LineAt
  };
  // Calls `fn` for every line in file order until it returns false.
  void ForEachLine(const std::function<bool(const Line&)>& fn) const {
    ForEachLineFrom(0, 1, fn);
  }
  // For tools that come back to lines they passed: the same from the line
  // that starts at `at` (a Line's own `at`) on, numbering the lines from
  // `number`; and that line alone.
  void ForEachLineFrom(size_t at, size_t number,
                       const std::function<bool(const Line&)>& fn) const;
  Line LineAt(size_t at, size_t number) const;

  // Slots of the key tables examined so far, building and searching them:
  // the work that keys chosen to collide would make grow, counted for tests.
  uint64_t probes() const { return probes_; }

 private:
  // The first line of each distinct key name of the looked-up section. The
  // key and value are found again from `key_at` when asked for.
  struct KeyEntry {
    size_t key_at;
    uint32_t key_length;
    uint32_t hash;  // low half of the keyed hash of the lower-cased name
  };
  // The first section of a name, with an open-addressing table of its keys
  // (first key of a name wins, so repeated keys cost nothing).
  struct Section {
    bool found = false;
    std::deque<KeyEntry> entries;  // grows without moving them all
    std::vector<uint32_t> slots;  // entry index + 1; 0 is empty
  };
  template <typename Char>
  class KeyTable;
  template <typename Char>
  Section Index(std::basic_string_view<Char> text,
                const std::u16string& section) const;
  template <typename Char>
  std::optional<size_t> FindHeader(std::basic_string_view<Char> text,
                                   const std::u16string& section) const;
  template <typename Char>
  void IndexKeys(std::basic_string_view<Char> text, size_t from, Section* section) const;
  template <typename Char>
  std::optional<std::u16string> Lookup(std::basic_string_view<Char> text,
                                       const Section& section,
                                       std::u16string_view key) const;
  template <typename Fn>
  decltype(auto) Visit(Fn fn) const;
  // A scan has read `units` more units of text, and is done with the text
  // before `end`: `passed_` hears it once enough has been read since it
  // last heard. `CameBack` says a scan reads text `passed_` was told of.
  void Scanned(size_t units, size_t end) const;
  void CameBack(size_t units) const;

  // UTF-8 bytes, or UTF-16 text for a file that was UTF-16LE, kept alive
  // by `owner_`; the first `skip_` units (a byte-order mark) are not part
  // of the text.
  std::variant<std::string_view, std::u16string_view> text_;
  std::shared_ptr<const void> owner_;
  Passed passed_;
  mutable size_t unpassed_ = 0;  // units read since `passed_` was last told
  mutable size_t told_ = 0;      // the end it was last told
  mutable bool came_back_ = false;
  size_t skip_ = 0;
  Encoding encoding_ = Encoding::kUtf8;
  mutable std::unordered_map<std::u16string, Section> sections_;
  // The section asked for last: a run asks for one section again and again.
  mutable std::u16string last_name_;
  mutable const Section* last_ = nullptr;
  mutable uint64_t probes_ = 0;
};

// The index's hash of a name under the key (k0, k1) instead of its own
// per-process key, so that tests can build names that collide under a key
// they know.
uint32_t ProfileNameHash(std::u16string_view name, uint64_t k0, uint64_t k1);

// The index's own hash, under its per-process key, for tools that keep
// tables of their own of what a file holds, which no file can then fill
// with names or numbers that share a slot: of a name ignoring ASCII case,
// and of units exactly as they are.
uint64_t ProfileNameHash(std::u16string_view name);
uint64_t ProfileUnitsHash(std::u16string_view units);

// GetPrivateProfileStringW: the value, or `default_value` less its trailing
// spaces when missing, cut at an embedded NUL and to `buffer_size` - 1 units.
std::u16string ProfileString(const ProfileFile& file,
                             std::u16string_view section,
                             std::u16string_view key,
                             std::u16string_view default_value,
                             size_t buffer_size);

// GetPrivateProfileIntW: decimal, or 0x/0o/0b with a lower-case prefix, an
// optional sign, wrapping modulo 2^32; `default_value` when the key is
// missing or its value empty.
uint32_t ProfileInt(const ProfileFile& file, std::u16string_view section,
                    std::u16string_view key, int32_t default_value);

// What ProfileString and ProfileInt make of a value found in a file, or of
// none: for tools that hold a key's value already and must read it exactly
// as a run would.
std::u16string ProfileStringValue(std::optional<std::u16string_view> found,
                                  std::u16string_view default_value, size_t buffer_size);
uint32_t ProfileIntValue(std::optional<std::u16string_view> found, int32_t default_value);

// The blanks the reader trims around names and values.
inline bool IsProfileBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\v'; }

}  // namespace kestrel

#endif  // KESTREL_PROFILE_PROFILE_H_
