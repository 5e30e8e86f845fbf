// The Windows API calls of the Win32 file layer, in one table of function
// pointers: every call of the file layer (win32_file.cc, and the platform's
// Exists and SameFile) and of the copy and version protocols (publish/)
// goes through Os(), so that a test can replace any entry and make that
// step fail where the protocol takes it, in-process. GetLastError and
// SetLastError, which carry a failure's code, are called directly; so are
// the console, the profile API, the mapped view and the links, which no
// protocol uses.
#ifndef KESTREL_PLATFORM_WIN32_CALLS_H_
#define KESTREL_PLATFORM_WIN32_CALLS_H_

#include <windows.h>
#include <bcrypt.h>

namespace kestrel::win32 {

// Each entry has the API function's own type, calling convention included:
// a lambda without captures fits it in the 64-bit build, where Windows has
// one convention, and where the tests run.
struct Calls {
  // Files and handles.
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::ReadFile) ReadFile;
  decltype(&::WriteFile) WriteFile;
  decltype(&::FlushFileBuffers) FlushFileBuffers;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::GetFileType) GetFileType;
  decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
  // Renames, marks for deletion and sets attributes of an open file.
  decltype(&::SetFileInformationByHandle) SetFileInformationByHandle;
  // Names.
  decltype(&::GetFileAttributesW) GetFileAttributesW;
  decltype(&::SetFileAttributesW) SetFileAttributesW;
  decltype(&::DeleteFileW) DeleteFileW;
  decltype(&::FindFirstFileExW) FindFirstFileExW;
  decltype(&::FindNextFileW) FindNextFileW;
  decltype(&::FindClose) FindClose;
  decltype(&::GetFullPathNameW) GetFullPathNameW;
  // The turn runs take on one database.
  decltype(&::CreateMutexW) CreateMutexW;
  decltype(&::WaitForSingleObject) WaitForSingleObject;
  decltype(&::ReleaseMutex) ReleaseMutex;
  // The waits for another program's handle, which a test may count instead.
  decltype(&::Sleep) Sleep;
  // Temporary names: random bytes, else the process and the clock.
  decltype(&::BCryptGenRandom) BCryptGenRandom;
  decltype(&::GetCurrentProcessId) GetCurrentProcessId;
  decltype(&::GetTickCount64) GetTickCount64;
  // Text: the system's words for an error, a name in capitals.
  decltype(&::FormatMessageW) FormatMessageW;
  decltype(&::LocalFree) LocalFree;
  decltype(&::CharUpperBuffW) CharUpperBuffW;
};

// The table in use: the system's own calls unless a test replaced some.
Calls& Os();

// The table as the system gives it.
const Calls& SystemCalls();

// Restores the table as it was when this was made: a test replaces
// entries of Os() for as long as one lives.
class CallOverride {
 public:
  CallOverride() : saved_(Os()) {}
  ~CallOverride() { Os() = saved_; }
  CallOverride(const CallOverride&) = delete;
  CallOverride& operator=(const CallOverride&) = delete;

 private:
  Calls saved_;
};

}  // namespace kestrel::win32

#endif  // KESTREL_PLATFORM_WIN32_CALLS_H_
