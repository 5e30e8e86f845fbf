#include "platform/win32_file.h"

#include <bcrypt.h>
#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/temp_name.h"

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

// A fresh temporary name (platform/temp_name.h); empty when none can be
// proved.
std::u16string TemporaryName(unsigned attempt) {
  TempRandom random;
  if (BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
    // No random bytes to be had: the process, the clock and the attempt
    // make names that differ, and CREATE_NEW catches the rest.
    uint64_t seed = (uint64_t{GetCurrentProcessId()} << 32) ^ GetTickCount64() ^ attempt;
    for (uint8_t& r : random) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      r = static_cast<uint8_t>(seed >> 56);
    }
  }
  const auto name = TemporaryNameFrom(random);
  return name ? std::u16string(name->begin(), name->end()) : std::u16string();
}

// Removes what runs that were killed left in `directory`: files of a
// temporary name with one link that nobody holds open. A live run holds its
// hidden file open, sharing it for deletion only, so an open that shares
// nothing fails on it; and the name keeps the sweep to files Kestrel made.
void SweepAbandoned(const std::u16string& directory) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(W(directory + u".kestrel-*"), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  do {
    const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
    std::string ascii;
    for (char16_t c : name) ascii.push_back(c < 0x80 ? static_cast<char>(c) : '\0');
    if ((found.dwFileAttributes & kNotAFile) || !IsTemporaryName(ascii)) continue;
    const HANDLE h = CreateFileW(W(directory + name), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 1 &&
        !(info.dwFileAttributes & kNotAFile)) {
      MarkForDeletion(h, true);
    }
    CloseHandle(h);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

std::optional<std::u16string> FullPathOf(const std::u16string& path) {
  if (path.empty() || HasNul(path)) return std::nullopt;
  const DWORD need = GetFullPathNameW(W(path), 0, nullptr, nullptr);
  if (need == 0) return std::nullopt;
  std::u16string full(need, u'\0');
  const DWORD got =
      GetFullPathNameW(W(path), need, reinterpret_cast<wchar_t*>(full.data()), nullptr);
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
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string result;
  if (n > 0 && text) result.assign(text, text + n);
  if (text) LocalFree(text);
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
  const HANDLE entry =
      CreateFileW(W(path), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (entry == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(entry, info);
  CloseHandle(entry);
  return known;
}

bool RegularFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info, std::u16string* why) {
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    *why = kNotRegular;
    return false;
  }
  if (!GetFileInformationByHandle(handle, info)) {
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
  const HANDLE h = CreateFileW(W(full), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = ErrorText(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  if (!RegularFile(h, info, why)) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

bool MarkForDeletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO info = {};
  info.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info);
}

void RemoveName(const std::u16string& target) {
  if (DeleteFileW(W(target)) || GetLastError() != ERROR_ACCESS_DENIED) return;
  const DWORD attributes = GetFileAttributesW(W(target));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
      SetFileAttributesW(W(target), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    DeleteFileW(W(target));
  }
}

bool RenameHandle(HANDLE h, const std::u16string& target, bool replace) {
  const size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes + sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, target.c_str(), name_bytes + sizeof(wchar_t));
  // Another run may hold the name open for a moment after it published the
  // same result there: wait for it, briefly. A read-only file refuses the
  // same way, and for good.
  for (int attempt = 0;; ++attempt) {
    if (SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
      return true;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(W(target));
    const bool read_only =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || read_only ||
        attempt == kBusyRetries) {
      SetLastError(error);
      return false;
    }
    Sleep(kBusyRetryMs);
  }
}

HANDLE CreateTemporary(const std::u16string& directory, std::u16string* temp, bool* marked) {
  for (unsigned attempt = 0;; ++attempt) {
    const std::u16string name = TemporaryName(attempt);
    if (name.empty()) {
      SetLastError(ERROR_GEN_FAILURE);
      return INVALID_HANDLE_VALUE;
    }
    *temp = directory + name;
    // Shared for deletion only, so that once published under the name,
    // another run can still replace it there.
    const HANDLE out =
        CreateFileW(W(*temp), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
      *marked = MarkForDeletion(out, true);
      SweepAbandoned(directory);
      return out;
    }
    if (GetLastError() != ERROR_FILE_EXISTS ||
        attempt + 1 == static_cast<unsigned>(kTempNameAttempts)) {
      return out;
    }
  }
}

HandleFile::~HandleFile() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

size_t HandleFile::ReadAt(uint64_t offset, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size && offset + done <= static_cast<uint64_t>(INT64_MAX)) {
    OVERLAPPED at = At(offset + done);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
    if (!ReadFile(handle_, data + done, want, &got, &at) || got == 0) break;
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
    if (!WriteFile(handle_, data + done, want, &wrote, &at) || wrote == 0) {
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
