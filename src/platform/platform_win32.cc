#include "platform/platform_win32.h"

#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace kestrel {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

const wchar_t* W(const std::u16string& s) {
  return reinterpret_cast<const wchar_t*>(s.c_str());
}

// The API takes NUL-terminated names; a name with an inner NUL would be read
// as a shorter one, so such a name names nothing.
bool HasNul(std::u16string_view s) {
  return s.find(u'\0') != std::u16string_view::npos;
}

// The absolute "\\?\" form of `path`, so that no call is held to MAX_PATH
// when a relative name grows long against the current directory. The full
// path is normalised first, exactly as the plain API would normalise it.
std::u16string Extended(const std::u16string& path) {
  if (path.empty() || HasNul(path)) return {};
  const DWORD need = GetFullPathNameW(W(path), 0, nullptr, nullptr);
  if (need == 0) return {};
  std::u16string full(need, u'\0');
  const DWORD got = GetFullPathNameW(
      W(path), need, reinterpret_cast<wchar_t*>(full.data()), nullptr);
  if (got == 0 || got >= need) return {};
  full.resize(got);
  if (full.rfind(u"\\\\?\\", 0) == 0 || full.rfind(u"\\\\.\\", 0) == 0)
    return full;
  if (full.rfind(u"\\\\", 0) == 0) return u"\\\\?\\UNC\\" + full.substr(2);
  return u"\\\\?\\" + full;
}

class Win32File : public File {
 public:
  Win32File(FILE* f, uint64_t size) : f_(f), size_(size) {}
  ~Win32File() override { Close(); }

  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
    if (!f_ || offset > static_cast<uint64_t>(INT64_MAX) ||
        _fseeki64(f_, static_cast<__int64>(offset), SEEK_SET) != 0)
      return 0;
    return fread(data, 1, size, f_);
  }

  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override {
    if (!f_ || offset > static_cast<uint64_t>(INT64_MAX) ||
        _fseeki64(f_, static_cast<__int64>(offset), SEEK_SET) != 0)
      return false;
    // Flushed at once, so that a failure is reported at its own entry.
    const bool ok = fwrite(data, 1, size, f_) == size && fflush(f_) == 0;
    if (ok && offset + size > size_) size_ = offset + size;
    return ok;
  }

  uint64_t Size() const override { return size_; }

  bool Close() override {
    if (!f_) return true;
    FILE* f = f_;
    f_ = nullptr;
    const bool flushed = fflush(f) == 0;
    return (fclose(f) == 0) && flushed;
  }

 private:
  FILE* f_;
  uint64_t size_;
};

}  // namespace

Win32Platform::Win32Platform() {
  out_ = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  out_is_console_ = out_ != INVALID_HANDLE_VALUE && out_ != nullptr &&
                    GetConsoleMode(out_, &mode);
}

Win32Platform::~Win32Platform() { Flush(); }

std::u16string Win32Platform::ExecutablePath(bool* too_long) {
  *too_long = false;
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(),
                                       static_cast<DWORD>(buffer.size()));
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

uint32_t Win32Platform::ProfileInt(std::u16string_view section,
                                   std::u16string_view key,
                                   int32_t default_value,
                                   const std::u16string& path) {
  const std::u16string s(section), k(key);
  if (HasNul(s) || HasNul(k) || HasNul(path))
    return static_cast<uint32_t>(default_value);
  return GetPrivateProfileIntW(W(s), W(k), default_value, W(path));
}

std::u16string Win32Platform::ProfileString(std::u16string_view section,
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

bool Win32Platform::Exists(const std::u16string& path) {
  const std::u16string full = Extended(path);
  return !full.empty() && GetFileAttributesW(W(full)) != INVALID_FILE_ATTRIBUTES;
}

bool Win32Platform::CopyReplacing(const std::u16string& from,
                                  const std::u16string& to) {
  const std::u16string source = Extended(from);
  const std::u16string target = Extended(to);
  if (source.empty() || target.empty()) return false;
  // Copy under a temporary name beside the target, then move it over the
  // target's name: a hard link at that name keeps its old content, so the
  // input can never be truncated through it.
  const size_t slash = target.rfind(u'\\');
  const std::u16string directory = target.substr(0, slash + 1);
  std::u16string temp;
  for (unsigned attempt = 0;; ++attempt) {
    wchar_t name[64];
    swprintf(name, 64, L".kestrel-%08lx-%04x.tmp",
             static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    temp = directory + reinterpret_cast<const char16_t*>(name);
    if (CopyFileW(W(source), W(temp), TRUE)) break;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS || attempt == 0xFFFF) {
      // A copy that failed part-way may have left its file behind.
      if (error != ERROR_FILE_EXISTS) DeleteFileW(W(temp));
      return false;
    }
  }
  const DWORD attributes = GetFileAttributesW(W(temp));
  bool ok = attributes != INVALID_FILE_ATTRIBUTES;
  if (ok && (attributes & FILE_ATTRIBUTE_READONLY))
    ok = SetFileAttributesW(W(temp), attributes & ~FILE_ATTRIBUTE_READONLY);
  ok = ok && MoveFileExW(W(temp), W(target), MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileW(W(temp));
  return ok;
}

std::unique_ptr<File> Win32Platform::OpenForUpdate(const std::u16string& path) {
  const std::u16string full = Extended(path);
  if (full.empty()) return nullptr;
  FILE* f = _wfopen(W(full), L"r+b");
  if (!f) return nullptr;
  __int64 size = -1;
  if (_fseeki64(f, 0, SEEK_END) == 0) size = _ftelli64(f);
  if (size < 0) {
    fclose(f);
    return nullptr;
  }
  return std::make_unique<Win32File>(f, static_cast<uint64_t>(size));
}

void Win32Platform::Write(std::u16string_view text) {
  if (out_is_console_) {
    DWORD written;
    WriteConsoleW(out_, text.data(), static_cast<DWORD>(text.size()), &written,
                  nullptr);
    return;
  }
  AppendUtf8(&out_bytes_, text);
  if (out_bytes_.size() >= 65536) Flush();
}

std::optional<std::u16string> Win32Platform::ReadLine() {
  Flush();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  std::u16string line;
  bool any = false;
  if (in != INVALID_HANDLE_VALUE && in != nullptr && GetConsoleMode(in, &mode)) {
    wchar_t c;
    DWORD got;
    while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1) {
      any = true;
      if (c == L'\n') break;
      line.push_back(static_cast<char16_t>(c));
    }
  } else {
    std::string bytes;
    char c;
    DWORD got;
    while (in != INVALID_HANDLE_VALUE && in != nullptr &&
           ReadFile(in, &c, 1, &got, nullptr) && got == 1) {
      any = true;
      if (c == '\n') break;
      bytes.push_back(c);
    }
    line = DecodeUtf8(bytes);
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == u'\r') line.pop_back();
  return line;
}

void Win32Platform::Flush() {
  size_t done = 0;
  while (done < out_bytes_.size()) {
    DWORD written = 0;
    if (!WriteFile(out_, out_bytes_.data() + done,
                   static_cast<DWORD>(out_bytes_.size() - done), &written,
                   nullptr) ||
        written == 0)
      break;
    done += written;
  }
  out_bytes_.clear();
}

}  // namespace kestrel
