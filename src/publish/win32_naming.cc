#include "publish/win32_naming.h"

#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "platform/win32_calls.h"
#include "platform/win32_file.h"
#include "publish/temp_name.h"

namespace kestrel::win32 {
namespace {

// A fresh temporary name (publish/temp_name.h); empty when none can be
// proved.
std::u16string TemporaryName(unsigned attempt) {
  TempRandom random;
  if (Os().BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
    // No random bytes to be had: the process, the clock and the attempt
    // make names that differ, and CREATE_NEW catches the rest.
    uint64_t seed = (uint64_t{Os().GetCurrentProcessId()} << 32) ^ Os().GetTickCount64() ^ attempt;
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
  const HANDLE search = Os().FindFirstFileExW(W(directory + u".kestrel-*"), FindExInfoBasic, &found,
                                              FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  do {
    const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
    std::string ascii;
    for (char16_t c : name) ascii.push_back(c < 0x80 ? static_cast<char>(c) : '\0');
    if ((found.dwFileAttributes & kNotAFile) || !IsTemporaryName(ascii)) continue;
    const HANDLE h =
        Os().CreateFileW(W(directory + name), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info;
    if (Os().GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 1 &&
        !(info.dwFileAttributes & kNotAFile)) {
      MarkForDeletion(h, true);
    }
    Os().CloseHandle(h);
  } while (Os().FindNextFileW(search, &found));
  Os().FindClose(search);
}

}  // namespace

bool MarkForDeletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO info = {};
  info.DeleteFile = deleted ? TRUE : FALSE;
  return Os().SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info);
}

void RemoveName(const std::u16string& target) {
  if (Os().DeleteFileW(W(target)) || GetLastError() != ERROR_ACCESS_DENIED) return;
  const DWORD attributes = Os().GetFileAttributesW(W(target));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
      Os().SetFileAttributesW(W(target), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    Os().DeleteFileW(W(target));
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
    if (Os().SetFileInformationByHandle(h, FileRenameInfo, rename,
                                        static_cast<DWORD>(buffer.size())))
      return true;
    const DWORD error = GetLastError();
    const DWORD attributes = Os().GetFileAttributesW(W(target));
    const bool read_only =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || read_only ||
        attempt == kBusyRetries) {
      SetLastError(error);
      return false;
    }
    Os().Sleep(kBusyRetryMs);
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
        Os().CreateFileW(W(*temp), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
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

}  // namespace kestrel::win32
