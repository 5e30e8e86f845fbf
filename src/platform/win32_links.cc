// Where a link leads, for reports that name the file a user should edit.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform_win32.h"

namespace kestrel {

std::optional<std::u16string> Win32System::LinkTarget(const std::u16string& path) {
  if (path.empty() || path.find(u'\0') != std::u16string::npos) return std::nullopt;
  const auto* name = reinterpret_cast<const wchar_t*>(path.c_str());
  const DWORD attributes = GetFileAttributesW(name);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return std::nullopt;
  const HANDLE file = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(file);
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  std::u16string target(buffer.begin(), buffer.begin() + n);
  // The "\\?\" form the call gives, as people write paths.
  if (target.rfind(u"\\\\?\\UNC\\", 0) == 0) return u"\\\\" + target.substr(8);
  if (target.rfind(u"\\\\?\\", 0) == 0) return target.substr(4);
  return target;
}

}  // namespace kestrel
