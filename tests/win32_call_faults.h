// Failures injected into the Win32 file layer in-process, through its table
// of API calls (platform/win32_calls.h): calls of the protocol fail, or
// something is done just before one, as another program would do it. The
// waits for another program's handle are counted instead of slept.
#ifndef KESTREL_TESTS_WIN32_CALL_FAULTS_H_
#define KESTREL_TESTS_WIN32_CALL_FAULTS_H_

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32_calls.h"

namespace kestrel::testing {

// One call as the injection sees it.
struct Call {
  HANDLE handle = INVALID_HANDLE_VALUE;  // the handle it works on
  const wchar_t* path = L"";             // the name it works on, when it has one
  DWORD flags = 0;   // CreateFileW's disposition; SetFileInformationByHandle's class
  DWORD access = 0;  // CreateFileW's access
  uint64_t at = 0;   // where ReadFile or WriteFile reads or writes
};

// The calls that fail (or that `before` runs ahead of).
struct Fault {
  std::string call;  // the table's entry: "CreateFileW", "FlushFileBuffers", ...
  DWORD error = ERROR_IO_DEVICE;
  // Which of its calls: those `when` accepts (all when null), after
  // skipping `skip` of them.
  std::function<bool(const Call&)> when = nullptr;
  int skip = 0;
  // Runs just before that call; the call then fails only when `fail`.
  std::function<void()> before = nullptr;
  bool fail = true;
  // How many of the accepted calls fail from there on: another program that
  // keeps holding a file refuses every try.
  int times = 1;
};

// The path of what `handle` is open on now, renames included; empty when
// it cannot be had.
inline std::wstring NameOf(HANDLE handle) {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(),
                                            static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  return n == 0 || n >= buffer.size() ? std::wstring() : std::wstring(buffer.data(), n);
}

// Whether `path` ends in the file name `name`.
inline bool Names(const std::wstring& path, const std::wstring& name) {
  return path.size() > name.size() && path.ends_with(name) &&
         path[path.size() - name.size() - 1] == L'\\';
}

// Predicates for Fault::when.
inline std::function<bool(const Call&)> OnHandleOf(std::wstring name) {
  return [name](const Call& c) { return Names(NameOf(c.handle), name); };
}
inline std::function<bool(const Call&)> OpeningFor(std::wstring name, DWORD access) {
  return [name, access](const Call& c) {
    return c.path && Names(c.path, name) && c.access == access;
  };
}
inline bool CreatesNew(const Call& c) { return c.flags == CREATE_NEW; }
inline std::function<bool(const Call&)> InfoClass(FILE_INFO_BY_HANDLE_CLASS info) {
  return [info](const Call& c) { return c.flags == static_cast<DWORD>(info); };
}

// Puts the fault in the table for as long as it lives; one at a time.
class Injection {
 public:
  explicit Injection(Fault fault = {}) : fault_(std::move(fault)) {
    current_ = this;
    win32::Calls& os = win32::Os();
    os.CreateFileW = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD flags, HANDLE model) -> HANDLE {
      if (Fails("CreateFileW", {.path = name, .flags = disposition, .access = access}))
        return INVALID_HANDLE_VALUE;
      const HANDLE h = win32::SystemCalls().CreateFileW(name, access, share, security,
                                                        disposition, flags, model);
      if (h != INVALID_HANDLE_VALUE && disposition == CREATE_NEW) current_->created_ = h;
      return h;
    };
    os.ReadFile = [](HANDLE h, LPVOID data, DWORD size, LPDWORD got, LPOVERLAPPED at) -> BOOL {
      if (Fails("ReadFile", {.handle = h, .at = Offset(at)})) return FALSE;
      return win32::SystemCalls().ReadFile(h, data, size, got, at);
    };
    os.WriteFile = [](HANDLE h, LPCVOID data, DWORD size, LPDWORD wrote,
                      LPOVERLAPPED at) -> BOOL {
      if (Fails("WriteFile", {.handle = h, .at = Offset(at)})) {
        if (wrote) *wrote = 0;
        return FALSE;
      }
      return win32::SystemCalls().WriteFile(h, data, size, wrote, at);
    };
    os.FlushFileBuffers = [](HANDLE h) -> BOOL {
      return !Fails("FlushFileBuffers", {.handle = h}) && win32::SystemCalls().FlushFileBuffers(h);
    };
    // A close that fails has closed the handle all the same, as a close of
    // a file on a share whose last write-back failed has.
    os.CloseHandle = [](HANDLE h) -> BOOL {
      if (!Fails("CloseHandle", {.handle = h})) return win32::SystemCalls().CloseHandle(h);
      win32::SystemCalls().CloseHandle(h);
      SetLastError(current_->fault_.error);
      return FALSE;
    };
    os.GetFileInformationByHandle = [](HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) -> BOOL {
      return !Fails("GetFileInformationByHandle", {.handle = h}) &&
             win32::SystemCalls().GetFileInformationByHandle(h, info);
    };
    os.SetFileInformationByHandle = [](HANDLE h, FILE_INFO_BY_HANDLE_CLASS info, LPVOID data,
                                       DWORD size) -> BOOL {
      return !Fails("SetFileInformationByHandle",
                    {.handle = h, .flags = static_cast<DWORD>(info)}) &&
             win32::SystemCalls().SetFileInformationByHandle(h, info, data, size);
    };
    os.GetFileAttributesW = [](LPCWSTR name) -> DWORD {
      return Fails("GetFileAttributesW", {.path = name})
                 ? INVALID_FILE_ATTRIBUTES
                 : win32::SystemCalls().GetFileAttributesW(name);
    };
    os.DeleteFileW = [](LPCWSTR name) -> BOOL {
      return !Fails("DeleteFileW", {.path = name}) && win32::SystemCalls().DeleteFileW(name);
    };
    os.FindFirstFileExW = [](LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID found,
                             FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags) -> HANDLE {
      if (Fails("FindFirstFileExW", {.path = pattern})) return INVALID_HANDLE_VALUE;
      return win32::SystemCalls().FindFirstFileExW(pattern, level, found, search, filter, flags);
    };
    os.CreateMutexW = [](LPSECURITY_ATTRIBUTES security, BOOL owned, LPCWSTR name) -> HANDLE {
      if (Fails("CreateMutexW", {.path = name})) return nullptr;
      return win32::SystemCalls().CreateMutexW(security, owned, name);
    };
    os.WaitForSingleObject = [](HANDLE h, DWORD ms) -> DWORD {
      return Fails("WaitForSingleObject", {.handle = h})
                 ? WAIT_FAILED
                 : win32::SystemCalls().WaitForSingleObject(h, ms);
    };
    os.BCryptGenRandom = [](BCRYPT_ALG_HANDLE algorithm, PUCHAR data, ULONG size,
                            ULONG flags) -> NTSTATUS {
      if (Fails("BCryptGenRandom", {})) return static_cast<NTSTATUS>(0xC0000001L);
      return win32::SystemCalls().BCryptGenRandom(algorithm, data, size, flags);
    };
    os.Sleep = [](DWORD) { ++current_->waits_; };
  }
  ~Injection() { current_ = nullptr; }
  Injection(const Injection&) = delete;
  Injection& operator=(const Injection&) = delete;

  // Whether the call was reached: a case whose fault never happened
  // proves nothing.
  bool fired() const { return fired_ > 0; }
  // How many waits for another program's handle were asked for.
  int waits() const { return waits_; }
  // The last file made with CREATE_NEW: the run's hidden one.
  static HANDLE Created() { return current_ ? current_->created_ : INVALID_HANDLE_VALUE; }

 private:
  static uint64_t Offset(const OVERLAPPED* at) {
    return at ? (uint64_t{at->OffsetHigh} << 32) | at->Offset : 0;
  }

  static bool Fails(const char* name, const Call& call) {
    Injection* self = current_;
    if (!self || self->fired_ == self->fault_.times || self->fault_.call != name) return false;
    if (self->fault_.when && !self->fault_.when(call)) return false;
    if (self->seen_++ < self->fault_.skip) return false;
    if (self->fired_++ == 0 && self->fault_.before) self->fault_.before();
    if (!self->fault_.fail) return false;
    SetLastError(self->fault_.error);
    return true;
  }

  win32::CallOverride saved_;
  Fault fault_;
  int seen_ = 0;
  int fired_ = 0;
  int waits_ = 0;
  HANDLE created_ = INVALID_HANDLE_VALUE;
  static inline Injection* current_ = nullptr;
};

}  // namespace kestrel::testing

#endif  // KESTREL_TESTS_WIN32_CALL_FAULTS_H_
