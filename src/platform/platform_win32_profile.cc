// The database through the Windows profile API itself, which is what a run
// on Windows reads it with.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform_win32.h"
#include "platform/win32_file.h"

namespace kestrel {

using win32::HasNul;
using win32::W;

uint32_t Win32System::ProfileInt(std::u16string_view section,
                                   std::u16string_view key,
                                   int32_t default_value,
                                   const std::u16string& path) {
  const std::u16string s(section), k(key);
  if (HasNul(s) || HasNul(k) || HasNul(path))
    return static_cast<uint32_t>(default_value);
  return GetPrivateProfileIntW(W(s), W(k), default_value, W(path));
}

std::u16string Win32System::ProfileString(std::u16string_view section,
                                            std::u16string_view key,
                                            std::u16string_view default_value,
                                            size_t buffer_size,
                                            const std::u16string& path) {
  const std::u16string s(section), k(key), d(default_value);
  if (buffer_size == 0 || HasNul(s) || HasNul(k) || HasNul(path)) return {};
  std::vector<wchar_t> buffer(buffer_size, L'\0');
  const DWORD n = GetPrivateProfileStringW(W(s), W(k), W(d), buffer.data(),
                                           static_cast<DWORD>(buffer_size),
                                           W(path));
  return std::u16string(buffer.begin(),
                        buffer.begin() + std::min<size_t>(n, buffer_size - 1));
}

}  // namespace kestrel
