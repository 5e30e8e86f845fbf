/*
 * Keeps two tables of Windows entry points, each built on first use: a constant one with the
 * system's own functions, and a writable one that the file layer calls through and tests alter.
 */
#include "platform/win32_calls.h"

namespace kestrel::win32 {

const Calls& SystemCalls() {
  static const Calls system = {
    .CreateFileW = ::CreateFileW,
    .ReadFile = ::ReadFile,
    .WriteFile = ::WriteFile,
    .FlushFileBuffers = ::FlushFileBuffers,
    .CloseHandle = ::CloseHandle,
    .GetFileType = ::GetFileType,
    .GetFileInformationByHandle = ::GetFileInformationByHandle,
    .SetFileInformationByHandle = ::SetFileInformationByHandle,
    .GetFileAttributesW = ::GetFileAttributesW,
    .SetFileAttributesW = ::SetFileAttributesW,
    .DeleteFileW = ::DeleteFileW,
    .FindFirstFileExW = ::FindFirstFileExW,
    .FindNextFileW = ::FindNextFileW,
    .FindClose = ::FindClose,
    .GetFullPathNameW = ::GetFullPathNameW,
    .CreateMutexW = ::CreateMutexW,
    .WaitForSingleObject = ::WaitForSingleObject,
    .ReleaseMutex = ::ReleaseMutex,
    .Sleep = ::Sleep,
    .BCryptGenRandom = ::BCryptGenRandom,
    .GetCurrentProcessId = ::GetCurrentProcessId,
    .GetTickCount64 = ::GetTickCount64,
    .FormatMessageW = ::FormatMessageW,
    .LocalFree = ::LocalFree,
    .CharUpperBuffW = ::CharUpperBuffW,
  };
  return system;
}

Calls& Os() {
  // A copy, not a reference: replacing an entry here leaves SystemCalls() as it was. Being one
  // static object, a replacement is seen by every later call through Os().
  static Calls table = SystemCalls();
  return table;
}

}  // namespace kestrel::win32
