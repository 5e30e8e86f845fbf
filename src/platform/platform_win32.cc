#include "platform/platform_win32.h"

#include <stdio.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "text/text.h"

namespace kestrel {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The most one ReadFile or WriteFile call is asked to move.
constexpr size_t kMaxTransfer = size_t{1} << 30;
// The input is copied through a buffer of this size.
constexpr size_t kCopyBuffer = size_t{4} << 20;
// How often, and how far apart, a replace that another run's handle
// blocks is tried again: five seconds in all.
constexpr int kReplaceRetries = 500;
constexpr DWORD kReplaceRetryMs = 10;
// Temporary names are numbered per process; this many are tried.
constexpr unsigned kTemporaryNames = 0x10000;
// Report bytes gathered before they are written out.
constexpr size_t kReportFlushBytes = 65536;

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

// The system's own text for an error code, without its line break.
std::u16string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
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

// Positional reads and writes on a handle: an OVERLAPPED offset on a
// synchronous handle reads or writes exactly there.
class HandleFile : public File {
 public:
  HandleFile(HANDLE handle, uint64_t size, bool writable)
      : handle_(handle), size_(size), writable_(writable) {}
  ~HandleFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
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

  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override {
    if (!writable_) return false;
    size_t done = 0;
    while (done < size) {
      if (offset + done > static_cast<uint64_t>(INT64_MAX)) return false;
      OVERLAPPED at = At(offset + done);
      DWORD wrote = 0;
      const DWORD want = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
      if (!WriteFile(handle_, data + done, want, &wrote, &at) || wrote == 0) return false;
      done += wrote;
      if (offset + done > size_) size_ = offset + done;
    }
    return true;
  }

  uint64_t Size() const override { return size_; }
  HANDLE handle() const { return handle_; }
  void Release() { handle_ = INVALID_HANDLE_VALUE; }

 private:
  static OVERLAPPED At(uint64_t offset) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
  }

  HANDLE handle_;
  uint64_t size_;
  bool writable_;
};

// Marks or unmarks an open file for deletion when its last handle closes,
// which happens however the process ends.
bool MarkForDeletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO info = {};
  info.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info);
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool SameVersion(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return SameFile(a, b) && a.nFileSizeHigh == b.nFileSizeHigh &&
         a.nFileSizeLow == b.nFileSizeLow &&
         a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
         a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

// The file at the name `path` itself (a link there, not what it points
// to); false when nothing is there.
bool EntryAt(const std::u16string& path, BY_HANDLE_FILE_INFORMATION* info) {
  const HANDLE entry =
      CreateFileW(W(path), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                  nullptr);
  if (entry == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(entry, info);
  CloseHandle(entry);
  return known;
}

// Whether the input is reached through the name `target`: the entry there
// is the input's own file, and the input is a link to it rather than a
// second hard link (a lone name for the file cannot be two entries).
bool ReachedThrough(const BY_HANDLE_FILE_INFORMATION& input, const std::u16string& source,
                    const std::u16string& target) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!EntryAt(target, &info) || !SameFile(info, input)) return false;
  const DWORD source_attributes = GetFileAttributesW(W(source));
  return info.nNumberOfLinks == 1 ||
         (source_attributes != INVALID_FILE_ATTRIBUTES &&
          (source_attributes & FILE_ATTRIBUTE_REPARSE_POINT));
}

// Removes what an unfinished run leaves at the output name, read-only or
// not; never a directory.
void RemoveName(const std::u16string& target) {
  if (DeleteFileW(W(target)) || GetLastError() != ERROR_ACCESS_DENIED) return;
  const DWORD attributes = GetFileAttributesW(W(target));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
      SetFileAttributesW(W(target), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    DeleteFileW(W(target));
  }
}

// Renames the file open as `h` to `target`, over what is there when
// `replace` (else failing with ERROR_ALREADY_EXISTS when something is).
bool RenameHandle(HANDLE h, const std::u16string& target, bool replace) {
  const size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes + sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, target.c_str(), name_bytes + sizeof(wchar_t));
  // Another run may hold the name open for a moment after it published
  // the same result there: wait for it, briefly.
  for (int attempt = 0;; ++attempt) {
    if (SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
      return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        attempt == kReplaceRetries) {
      SetLastError(error);
      return false;
    }
    Sleep(kReplaceRetryMs);
  }
}

// A new hidden file in `directory` (ending in a separator) that only this
// handle may read or write, its name in `*temp`.
HANDLE CreateTemporary(const std::u16string& directory, std::u16string* temp) {
  for (unsigned attempt = 0;; ++attempt) {
    wchar_t name[64];
    swprintf(name, 64, L".kestrel-%08lx-%04x.tmp",
             static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    *temp = directory + reinterpret_cast<const char16_t*>(name);
    // Shared for deletion only, so that once published under the name,
    // another run can still replace it there.
    const HANDLE out = CreateFileW(W(*temp), GENERIC_READ | GENERIC_WRITE | DELETE,
                                   FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (out != INVALID_HANDLE_VALUE ||
        GetLastError() != ERROR_FILE_EXISTS || attempt + 1 == kTemporaryNames) {
      return out;
    }
  }
}

// The copy under a hidden temporary name, marked for deletion while it is
// made and patched, so that however the run ends before Publish it goes.
class Win32NewCopy : public NewCopy {
 public:
  Win32NewCopy(HANDLE handle, uint64_t size, std::u16string temp, std::u16string target,
               bool marked, DWORD attributes, std::optional<BY_HANDLE_FILE_INFORMATION> earlier)
      : NewCopy(std::make_unique<HandleFile>(handle, size, true)),
        file_(static_cast<HandleFile&>(file())), temp_(std::move(temp)),
        target_(std::move(target)), marked_(marked), attributes_(attributes),
        earlier_(earlier) {}

  ~Win32NewCopy() override {
    if (published_) return;
    // Not finished: neither this copy nor the earlier one stays at the
    // name; a result another run published there meanwhile does.
    const bool marked = MarkForDeletion(file_.handle(), true);
    CloseHandle(file_.handle());
    file_.Release();
    if (!marked) DeleteFileW(W(temp_));
    BY_HANDLE_FILE_INFORMATION now;
    if (!abandoned_ && earlier_ && EntryAt(target_, &now) && SameFile(now, *earlier_))
      RemoveName(target_);
  }

  // The copy could not be made: it goes, and the name is left alone.
  void Abandon() { abandoned_ = true; }

  bool Publish() override {
    const HANDLE h = file_.handle();
    if (!FlushFileBuffers(h)) return false;
    if (marked_ && !MarkForDeletion(h, false)) return false;
    // The input's attributes, less read-only, and not the temporary hiding.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes_ & ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) return false;
    // The rename of this very handle over the name, then a flush of the
    // file once more, as MOVEFILE_WRITE_THROUGH does, so that the new name
    // is on the medium too.
    if (!RenameHandle(h, target_, /*replace=*/true) || !FlushFileBuffers(h)) return false;
    published_ = true;
    const bool closed = CloseHandle(h);
    file_.Release();
    return closed;
  }

 private:
  HandleFile& file_;
  std::u16string temp_;
  std::u16string target_;
  bool marked_;
  DWORD attributes_;
  std::optional<BY_HANDLE_FILE_INFORMATION> earlier_;  // at the name when the run began
  bool published_ = false;
  bool abandoned_ = false;
};

// A file's next version under a hidden temporary name, marked for
// deletion until it is named, so that however the run ends before then it
// goes; the name is never touched but by the rename.
class Win32NewVersion : public NewVersion {
 public:
  Win32NewVersion(HANDLE handle, std::u16string temp, std::u16string target, bool marked,
                  std::optional<std::string> earlier,
                  std::optional<BY_HANDLE_FILE_INFORMATION> version)
      : NewVersion(std::make_unique<HandleFile>(handle, 0, true), std::move(earlier)),
        file_(static_cast<HandleFile&>(file())), temp_(std::move(temp)),
        target_(std::move(target)), marked_(marked), version_(version) {}

  ~Win32NewVersion() override {
    if (published_) return;
    const bool marked = MarkForDeletion(file_.handle(), true);
    CloseHandle(file_.handle());
    file_.Release();
    if (!marked) DeleteFileW(W(temp_));
  }

  Published Publish() override {
    const HANDLE h = file_.handle();
    if (!FlushFileBuffers(h)) return Published::kFailed;
    BY_HANDLE_FILE_INFORMATION now;
    const bool there = EntryAt(target_, &now);
    if (version_ ? !there || !SameVersion(now, *version_) : there) return Published::kNameChanged;
    if (marked_ && !MarkForDeletion(h, false)) return Published::kFailed;
    // The earlier file's attributes, or a plain file's.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = version_ ? version_->dwFileAttributes : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
      MarkForDeletion(h, true);
      return Published::kFailed;
    }
    if (!RenameHandle(h, target_, /*replace=*/version_.has_value())) {
      const DWORD error = GetLastError();
      MarkForDeletion(h, true);
      return !version_ && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                 ? Published::kNameChanged
                 : Published::kFailed;
    }
    published_ = true;
    const bool flushed = FlushFileBuffers(h);
    const bool closed = CloseHandle(h);
    file_.Release();
    return flushed && closed ? Published::kDone : Published::kFailed;
  }

 private:
  HandleFile& file_;
  std::u16string temp_;
  std::u16string target_;
  bool marked_;
  std::optional<BY_HANDLE_FILE_INFORMATION> version_;  // of the file read, if any
  bool published_ = false;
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

std::unique_ptr<NewCopy> Win32Platform::CopyToNew(const std::u16string& from,
                                                  const std::u16string& to) {
  const std::u16string source = Extended(from);
  const std::u16string target = Extended(to);
  if (source.empty() || target.empty()) return nullptr;
  // Nobody may write the input while it is copied.
  const HANDLE in = CreateFileW(W(source), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return nullptr;
  HandleFile input(in, 0, false);
  BY_HANDLE_FILE_INFORMATION before;
  if (GetFileType(in) != FILE_TYPE_DISK || !GetFileInformationByHandle(in, &before) ||
      (before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return nullptr;
  }
  // A directory or a read-only file at the name stays as it is, and so does
  // an input that is reached through the name.
  const DWORD existing = GetFileAttributesW(W(target));
  if (existing != INVALID_FILE_ATTRIBUTES &&
      (existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    return nullptr;
  }
  if (ReachedThrough(before, source, target)) return nullptr;
  std::optional<BY_HANDLE_FILE_INFORMATION> earlier;
  BY_HANDLE_FILE_INFORMATION at_name;
  if (EntryAt(target, &at_name)) earlier = at_name;

  const std::u16string directory = target.substr(0, target.rfind(u'\\') + 1);
  std::u16string temp;
  const HANDLE out = CreateTemporary(directory, &temp);
  if (out == INVALID_HANDLE_VALUE) return nullptr;
  const uint64_t size =
      (static_cast<uint64_t>(before.nFileSizeHigh) << 32) | before.nFileSizeLow;
  auto copy = std::make_unique<Win32NewCopy>(out, size, temp, target,
                                             MarkForDeletion(out, true),
                                             before.dwFileAttributes, earlier);
  std::vector<uint8_t> buffer(kCopyBuffer);
  uint64_t done = 0;
  while (done < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
    const size_t got = input.ReadAt(done, buffer.data(), want);
    if (got == 0 || !copy->WriteAt(done, buffer.data(), got)) break;
    done += got;
  }
  BY_HANDLE_FILE_INFORMATION after;
  if (done != size || !GetFileInformationByHandle(in, &after) || !SameVersion(before, after)) {
    copy->Abandon();
    return nullptr;
  }
  return copy;
}

std::unique_ptr<NewVersion> Win32Platform::BeginNewVersion(const std::u16string& path,
                                                           NewVersionError* error) {
  *error = NewVersionError::kUnreadable;
  const std::u16string target = Extended(path);
  if (target.empty()) return nullptr;
  std::optional<std::string> earlier;
  std::optional<BY_HANDLE_FILE_INFORMATION> version;
  const HANDLE in = CreateFileW(W(target), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    const DWORD why = GetLastError();
    if (why == ERROR_PATH_NOT_FOUND) *error = NewVersionError::kCannotCreate;
    if (why != ERROR_FILE_NOT_FOUND) return nullptr;
  } else {
    HandleFile input(in, 0, false);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(in) != FILE_TYPE_DISK || !GetFileInformationByHandle(in, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return nullptr;
    }
    std::string bytes(
        static_cast<size_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
        '\0');
    if (input.ReadAt(0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()) != bytes.size())
      return nullptr;
    earlier = std::move(bytes);
    version = info;
  }
  const std::u16string directory = target.substr(0, target.rfind(u'\\') + 1);
  std::u16string temp;
  const HANDLE out = CreateTemporary(directory, &temp);
  if (out == INVALID_HANDLE_VALUE) {
    *error = NewVersionError::kCannotCreate;
    return nullptr;
  }
  *error = NewVersionError::kNone;
  return std::make_unique<Win32NewVersion>(out, temp, target, MarkForDeletion(out, true),
                                           std::move(earlier), version);
}

namespace {

// A file mapped read-only; nobody may write it while it is.
class MappedView : public FileView {
 public:
  MappedView(HANDLE file, HANDLE mapping, const void* data, size_t size)
      : file_(file), mapping_(mapping), data_(data), size_(size) {}
  ~MappedView() override {
    if (data_) UnmapViewOfFile(data_);
    if (mapping_) CloseHandle(mapping_);
    CloseHandle(file_);
  }
  std::string_view bytes() const override {
    return {static_cast<const char*>(data_), size_};
  }
  bool Changed() override { return false; }

 private:
  HANDLE file_, mapping_;
  const void* data_;
  size_t size_;
};

}  // namespace

std::unique_ptr<FileView> Win32Platform::ViewFile(const std::u16string& path) {
  const std::u16string full = Extended(path);
  if (full.empty()) return nullptr;
  const HANDLE h = CreateFileW(W(full), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return nullptr;
  }
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > SIZE_MAX) {
    CloseHandle(h);
    return nullptr;
  }
  // A file of no bytes cannot be mapped, and needs no mapping.
  if (size == 0) return std::make_unique<MappedView>(h, nullptr, nullptr, 0);
  const HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* data = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  if (!data) {
    if (mapping) CloseHandle(mapping);
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<MappedView>(h, mapping, data, static_cast<size_t>(size));
}

CopyRefusal Win32Platform::ForeseeCopyRefusal(const std::u16string& from,
                                              const std::u16string& to) {
  const std::u16string source = Extended(from);
  const std::u16string target = Extended(to);
  if (source.empty() || target.empty()) return CopyRefusal::kNone;
  const DWORD existing = GetFileAttributesW(W(target));
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if (existing & FILE_ATTRIBUTE_DIRECTORY) return CopyRefusal::kDirectoryAtName;
    if (existing & FILE_ATTRIBUTE_READONLY) return CopyRefusal::kReadOnlyAtName;
  }
  BY_HANDLE_FILE_INFORMATION input;
  const HANDLE in = CreateFileW(W(source), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return CopyRefusal::kNone;
  const bool known = GetFileInformationByHandle(in, &input);
  CloseHandle(in);
  if (known && ReachedThrough(input, source, target)) return CopyRefusal::kReachedThroughName;
  return CopyRefusal::kNone;
}

std::unique_ptr<File> Win32Platform::OpenForReading(const std::u16string& path) {
  const std::u16string full = Extended(path);
  if (full.empty()) return nullptr;
  const HANDLE h = CreateFileW(W(full), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<HandleFile>(
      h, (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, false);
}

void Win32Platform::Write(std::u16string_view text) {
  if (out_is_console_) {
    DWORD written;
    if (!WriteConsoleW(out_, text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) &&
        report_error_.empty()) {
      report_error_ = ErrorText(GetLastError());
    }
    return;
  }
  AppendUtf8(&out_bytes_, text);
  if (out_bytes_.size() >= kReportFlushBytes) Flush();
}

std::optional<std::u16string> Win32Platform::ReadLine(size_t max_units) {
  Flush();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == INVALID_HANDLE_VALUE || in == nullptr) return std::nullopt;
  DWORD mode;
  std::u16string line;
  bool any = false;
  bool ended = false;
  if (GetConsoleMode(in, &mode)) {
    wchar_t block[1024];
    DWORD got;
    while (!ended && line.size() <= max_units &&
           ReadConsoleW(in, block, 1024, &got, nullptr) && got > 0) {
      any = true;
      const wchar_t* end = std::find(block, block + got, L'\n');
      ended = end != block + got;
      line.append(reinterpret_cast<const char16_t*>(block), static_cast<size_t>(end - block));
    }
  } else {
    // Every unit takes at most three bytes: past this many the line is
    // certainly too long, and the rest of it is never read.
    const size_t max_bytes = 3 * (max_units + 1);
    std::string bytes;
    char block[4096];
    DWORD got;
    while (!ended && bytes.size() <= max_bytes &&
           ReadFile(in, block, sizeof block, &got, nullptr) && got > 0) {
      any = true;
      const char* end = std::find(block, block + got, '\n');
      ended = end != block + got;
      bytes.append(block, static_cast<size_t>(end - block));
    }
    if (bytes.size() > max_bytes) bytes.resize(max_bytes);
    line = DecodeUtf8(bytes);
  }
  if (!any) return std::nullopt;
  // Only a carriage return right before the line feed is part of the break.
  if (ended && !line.empty() && line.back() == u'\r') line.pop_back();
  if (line.size() > max_units + 1) line.resize(max_units + 1);
  return line;
}

bool Win32Platform::TellIfReportLost(std::u16string_view program) const {
  if (report_error_.empty()) return false;
  std::u16string line(program);
  line += u": cannot write the report: " + report_error_ + u"\r\n";
  Win32StandardError().Write(line);
  return true;
}

void Win32StandardError::Write(std::u16string_view text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode, written;
  if (GetConsoleMode(err, &mode)) {
    WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  } else {
    const std::string bytes = EncodeUtf8(text);
    WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}

std::vector<std::u16string> CommandLineWords(int argc, wchar_t** argv) {
  std::vector<std::u16string> words;
  for (int i = 0; i < argc; ++i) {
    const std::wstring word(argv[i]);
    words.emplace_back(word.begin(), word.end());
  }
  return words;
}

void Win32Platform::Flush() {
  size_t done = 0;
  while (done < out_bytes_.size()) {
    DWORD written = 0;
    if (!WriteFile(out_, out_bytes_.data() + done,
                   static_cast<DWORD>(out_bytes_.size() - done), &written, nullptr) ||
        written == 0) {
      if (report_error_.empty()) report_error_ = ErrorText(GetLastError());
      break;
    }
    done += written;
  }
  out_bytes_.clear();
}

}  // namespace kestrel
