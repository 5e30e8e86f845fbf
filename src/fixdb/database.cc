#include "fixdb/database.h"

#include <string>

#include "fixdb/parse.h"
#include "platform/text.h"

namespace kestrel {

std::u16string FixKeyName(std::u16string_view word, int64_t number) {
  // Entry numbers run from 1: never negative.
  return std::u16string(word) + Decimal(static_cast<uint64_t>(number));
}

std::u16string LocateFixDatabase(Platform& platform, bool* too_long) {
  std::u16string path = platform.ExecutablePath(too_long);
  if (path.empty()) return path;
  const char16_t separator = platform.PathSeparator();
  const size_t cut = path.rfind(separator);
  if (cut != std::u16string::npos) path.resize(cut);
  path.push_back(separator);
  path += kDatabaseName;
  return path;
}

int32_t ReadFixCount(Platform& platform, const std::u16string& path,
                     const std::u16string& section) {
  return static_cast<int32_t>(platform.ProfileInt(section, kCountKey, -1, path));
}

bool ReadFixEntry(Platform& platform, const std::u16string& path,
                  const std::u16string& section, int64_t number, FixEntry* entry,
                  std::u16string* bad_key) {
  const std::u16string addr_key = FixKeyName(u"Addr", number);
  const std::u16string old_key = FixKeyName(u"Old", number);
  const std::u16string new_key = FixKeyName(u"New", number);
  const std::u16string addr =
      platform.ProfileString(section, addr_key, u"", kAddrBuffer, path);
  const auto old_bytes = ParseBytePattern(
      platform.ProfileString(section, old_key, u"", kValueBuffer, path));
  const auto new_bytes = ParseBytePattern(
      platform.ProfileString(section, new_key, u"", kValueBuffer, path));
  entry->number = number;
  entry->memo = platform.ProfileString(section, FixKeyName(u"Memo", number), u"",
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
