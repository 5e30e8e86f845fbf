// An in-memory reader of profile (INI) files that answers lookups the way
// the Windows profile API does, so that a database reads the same on every
// platform. The file is decoded and scanned once; each section's keys are
// indexed the first time that section is asked for.
#ifndef KESTREL_PLATFORM_PROFILE_H_
#define KESTREL_PLATFORM_PROFILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrel {

class ProfileFile {
 public:
  ProfileFile() = default;
  // Takes the file's raw bytes (see DecodeProfileBytes for the encoding).
  static ProfileFile FromBytes(std::string_view bytes);
  static ProfileFile FromText(std::u16string text);

  // The value of `key` in the first section named `section`, trimmed and
  // with one outer pair of matching quotes removed; nullopt when the
  // section or the key is missing. Names match ignoring ASCII case.
  std::optional<std::u16string_view> Find(std::u16string_view section,
                                          std::u16string_view key) const;

 private:
  struct Section {
    size_t begin = 0;  // first character after the header line
    size_t end = 0;    // start of the next header line
    bool indexed = false;
    std::unordered_map<std::u16string, std::u16string_view> keys;
  };
  void IndexKeys(Section* section) const;

  std::u16string text_;
  mutable std::unordered_map<std::u16string, Section> sections_;
};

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

}  // namespace kestrel

#endif  // KESTREL_PLATFORM_PROFILE_H_
