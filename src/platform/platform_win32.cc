#include "platform/platform_win32.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32_calls.h"
#include "platform/win32_file.h"

namespace kestrel {

using win32::W;

Win32System::Win32System() {
  out_ = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  out_is_console_ = out_ != INVALID_HANDLE_VALUE && out_ != nullptr && GetConsoleMode(out_, &mode);
}

Win32System::~Win32System() { Flush(); }

std::u16string Win32System::ExecutablePath(bool* too_long) {
  *too_long = false;
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::u16string(buffer.begin(), buffer.begin() + n);
    // Cut to the buffer: ask again for the whole path, so that the report
    // names the real one.
    if (buffer.size() >= 32768) {
      *too_long = true;
      return std::u16string(buffer.begin(), buffer.end());
    }
    buffer.resize(32768);
  }
}

bool Win32System::Exists(const std::u16string& path) {
  const std::u16string full = win32::Extended(path);
  return !full.empty() && win32::Os().GetFileAttributesW(W(full)) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::u16string> Win32System::FullPath(const std::u16string& path) {
  return win32::FullPathOf(path);
}

bool Win32System::SameFile(const std::u16string& a, const std::u16string& b) {
  // Followed to what links lead to, as the file is opened.
  auto id = [](const std::u16string& path) -> std::optional<FileId> {
    const std::u16string full = win32::Extended(path);
    if (full.empty()) return std::nullopt;
    const HANDLE h = win32::Os().CreateFileW(
        W(full), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = win32::Os().GetFileInformationByHandle(h, &info);
    win32::Os().CloseHandle(h);
    if (!known) return std::nullopt;
    return win32::IdOf(info);
  };
  const auto first = id(a), second = id(b);
  return first && second && *first == *second;
}

std::unique_ptr<File> Win32System::OpenForReading(const std::u16string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  const HANDLE h =
      win32::OpenRegularFile(path, FILE_SHARE_READ | FILE_SHARE_WRITE, &info, &last_error_);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<win32::HandleFile>(h, win32::SizeOf(info), false);
}

}  // namespace kestrel
