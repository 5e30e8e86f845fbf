// Open files and paths of the Win32 layer: names as the API takes them,
// positioned reads and writes on a handle, what a handle's file is, and
// the system's words for an error.
#ifndef KESTREL_PLATFORM_WIN32_FILE_H_
#define KESTREL_PLATFORM_WIN32_FILE_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_id.h"
#include "platform/platform.h"

namespace kestrel::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// Kestrel's own words where it refuses a file the system would open.
inline constexpr char16_t kNotRegular[] = u"not a regular file";
inline constexpr char16_t kADirectory[] = u"a directory";
inline constexpr char16_t kNulInName[] = u"a NUL character in the name";

inline const wchar_t* W(const std::u16string& s) {
  return reinterpret_cast<const wchar_t*>(s.c_str());
}

// The API takes NUL-terminated names; a name with an inner NUL would be
// read as a shorter one, so such a name names nothing.
inline bool HasNul(std::u16string_view s) { return s.find(u'\0') != std::u16string_view::npos; }

// The absolute "\\?\" form of `path`, so that no call is held to MAX_PATH
// when a relative name grows long against the current directory; empty
// when there is none. The full path is normalised first, exactly as the
// plain API would normalise it.
std::u16string Extended(const std::u16string& path);

// The full path as the plain API makes it, without the "\\?\" form.
std::optional<std::u16string> FullPathOf(const std::u16string& path);

// The system's own text for an error code, without its line break.
std::u16string ErrorText(DWORD error);

inline uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}
inline FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The same file, the same size and the same last write.
bool SameVersion(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b);

// The file at the name `path` itself (a link there, not what it points
// to); false when nothing is there.
bool EntryAt(const std::u16string& path, BY_HANDLE_FILE_INFORMATION* info);

// What a handle opened for reading is, when it is a regular file on a
// disk; else false with the reason in `*why`.
bool RegularFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info, std::u16string* why);

// Opens the regular file at `path` for reading, others sharing it as
// `share` allows; INVALID_HANDLE_VALUE with the reason in `*why` when it
// cannot be opened or is no regular file.
HANDLE OpenRegularFile(const std::u16string& path, DWORD share, BY_HANDLE_FILE_INFORMATION* info,
                       std::u16string* why);

// The directory part of an extended path, with its separator.
inline std::u16string DirectoryOf(const std::u16string& path) {
  return path.substr(0, path.rfind(u'\\') + 1);
}

// Positional reads and writes on a handle: an OVERLAPPED offset on a
// synchronous handle reads or writes exactly there.
class HandleFile : public File {
 public:
  HandleFile(HANDLE handle, uint64_t size, bool writable)
      : handle_(handle), size_(size), writable_(writable) {}
  ~HandleFile() override;

  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override;
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override;
  uint64_t Size() const override { return size_; }
  HANDLE handle() const { return handle_; }
  // Forgets the handle, which the caller has closed.
  void Release() { handle_ = INVALID_HANDLE_VALUE; }
  // The error of the last read or write that failed; 0 while none did.
  DWORD read_error() const { return read_error_; }
  DWORD write_error() const { return write_error_; }

 private:
  HANDLE handle_;
  uint64_t size_;
  bool writable_;
  DWORD read_error_ = 0;
  DWORD write_error_ = 0;
};

}  // namespace kestrel::win32

#endif  // KESTREL_PLATFORM_WIN32_FILE_H_
