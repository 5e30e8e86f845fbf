#include "fixdb/database.h"

#include <string>

#include "fixdb/parse.h"
#include "text/text.h"

namespace kestrel {

std::u16string LocateFixDatabase(FileSystem& files, bool* too_long) {
  std::u16string path = files.ExecutablePath(too_long);
  if (path.empty()) return path;
  const char16_t separator = files.PathSeparator();
  const size_t cut = path.rfind(separator);
  if (cut != std::u16string::npos) path.resize(cut);
  path.push_back(separator);
  path += kDatabaseName;
  return path;
}

int32_t ReadFixCount(ProfileSource& profile, const std::u16string& path,
                     const std::u16string& section) {
  return static_cast<int32_t>(profile.ProfileInt(section, kCountKey, -1, path));
}

bool ReadBinding(ProfileSource& profile, const std::u16string& path,
                 const std::u16string& section, Binding* binding, std::u16string* bad_key) {
  *binding = Binding();
  const std::u16string size = profile.ProfileString(section, kSizeKey, u"", kValueBuffer, path);
  if (!size.empty()) {
    binding->size = ParseBindingSize(size);
    if (!binding->size) {
      *bad_key = kSizeKey;
      return false;
    }
  }
  const std::u16string sha256 =
      profile.ProfileString(section, kSha256Key, u"", kValueBuffer, path);
  if (!sha256.empty()) {
    binding->sha256 = ParseBindingSha256(sha256);
    if (!binding->sha256) {
      *bad_key = kSha256Key;
      return false;
    }
  }
  return true;
}

bool ReadFixEntry(ProfileSource& profile, const std::u16string& path,
                  const std::u16string& section, EntryNumber number, FixEntry* entry,
                  std::u16string* bad_key) {
  const std::u16string addr_key = EntryKeyName(EntryKey::kAddr, number);
  const std::u16string old_key = EntryKeyName(EntryKey::kOld, number);
  const std::u16string new_key = EntryKeyName(EntryKey::kNew, number);
  const std::u16string addr = profile.ProfileString(section, addr_key, u"", kAddrBuffer, path);
  const auto old_bytes =
      ParseBytePattern(profile.ProfileString(section, old_key, u"", kValueBuffer, path));
  const auto new_bytes =
      ParseBytePattern(profile.ProfileString(section, new_key, u"", kValueBuffer, path));
  entry->number = number;
  entry->memo = profile.ProfileString(section, EntryKeyName(EntryKey::kMemo, number), u"",
                                      kValueBuffer, path);
  const auto address = ParseFixAddress(addr);
  if (!address) {
    *bad_key = addr_key;
    return false;
  }
  if (!old_bytes) {
    *bad_key = old_key;
    return false;
  }
  if (!new_bytes) {
    *bad_key = new_key;
    return false;
  }
  entry->address = *address;
  entry->old_bytes = *old_bytes;
  entry->new_bytes = *new_bytes;
  return true;
}

}  // namespace kestrel
