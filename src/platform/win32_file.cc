#include "platform/win32_file.h"

#include <algorithm>

#include "platform/win32_calls.h"

namespace kestrel::win32 {
namespace {

// The most one ReadFile or WriteFile call is asked to move.
constexpr size_t kMaxTransfer = size_t{1} << 30;

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

std::optional<std::u16string> FullPathOf(const std::u16string& path) {
  if (path.empty() || HasNul(path)) return std::nullopt;
  const DWORD need = Os().GetFullPathNameW(W(path), 0, nullptr, nullptr);
  if (need == 0) return std::nullopt;
  std::u16string full(need, u'\0');
  const DWORD got =
      Os().GetFullPathNameW(W(path), need, reinterpret_cast<wchar_t*>(full.data()), nullptr);
  if (got == 0 || got >= need) return std::nullopt;
  full.resize(got);
  return full;
}

std::u16string Extended(const std::u16string& path) {
  const auto full = FullPathOf(path);
  if (!full) return {};
  if (full->rfind(u"\\\\?\\", 0) == 0 || full->rfind(u"\\\\.\\", 0) == 0) return *full;
  if (full->rfind(u"\\\\", 0) == 0) return u"\\\\?\\UNC\\" + full->substr(2);
  return u"\\\\?\\" + *full;
}

std::u16string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = Os().FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string result;
  if (n > 0 && text) result.assign(text, text + n);
  if (text) Os().LocalFree(text);
  while (!result.empty() && (result.back() == u'\n' || result.back() == u'\r' ||
                             result.back() == u' ' || result.back() == u'.')) {
    result.pop_back();
  }
  if (result.empty()) {
    result = u"error ";
    for (char c : std::to_string(error)) result.push_back(static_cast<char16_t>(c));
  }
  return result;
}

bool SameVersion(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return IdOf(a) == IdOf(b) && SizeOf(a) == SizeOf(b) &&
         a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
         a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

bool EntryAt(const std::u16string& path, BY_HANDLE_FILE_INFORMATION* info) {
  const HANDLE entry = Os().CreateFileW(
      W(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (entry == INVALID_HANDLE_VALUE) return false;
  const bool known = Os().GetFileInformationByHandle(entry, info);
  Os().CloseHandle(entry);
  return known;
}

bool RegularFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info, std::u16string* why) {
  if (Os().GetFileType(handle) != FILE_TYPE_DISK) {
    *why = kNotRegular;
    return false;
  }
  if (!Os().GetFileInformationByHandle(handle, info)) {
    *why = ErrorText(GetLastError());
    return false;
  }
  if (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    *why = kADirectory;
    return false;
  }
  return true;
}

HANDLE OpenRegularFile(const std::u16string& path, DWORD share, BY_HANDLE_FILE_INFORMATION* info,
                       std::u16string* why) {
  const std::u16string full = Extended(path);
  if (full.empty()) {
    *why = kNulInName;
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE h =
      Os().CreateFileW(W(full), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = ErrorText(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  if (!RegularFile(h, info, why)) {
    Os().CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

HandleFile::~HandleFile() {
  if (handle_ != INVALID_HANDLE_VALUE) Os().CloseHandle(handle_);
}

size_t HandleFile::ReadAt(uint64_t offset, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size && offset + done <= static_cast<uint64_t>(INT64_MAX)) {
    OVERLAPPED at = At(offset + done);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
    if (!Os().ReadFile(handle_, data + done, want, &got, &at)) {
      // A read at the end of the file fails with this: it is the end, not
      // an error.
      if (const DWORD error = GetLastError(); error != ERROR_HANDLE_EOF) read_error_ = error;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool HandleFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
  if (!writable_) return false;
  size_t done = 0;
  while (done < size) {
    if (offset + done > static_cast<uint64_t>(INT64_MAX)) {
      write_error_ = ERROR_FILE_TOO_LARGE;
      return false;
    }
    OVERLAPPED at = At(offset + done);
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
    if (!Os().WriteFile(handle_, data + done, want, &wrote, &at) || wrote == 0) {
      write_error_ = wrote == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL
                                                                   : GetLastError();
      return false;
    }
    done += wrote;
    if (offset + done > size_) size_ = offset + done;
  }
  return true;
}

}  // namespace kestrel::win32
