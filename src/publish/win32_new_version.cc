// The life of a file's next version, from BeginNewVersion to Publish or its
// destruction:
//
//   turn      a mutex named after the file (its folder's volume and index,
//             and its name), held for as long as the version lives, so that
//             runs editing it take turns. A lock on the file itself cannot
//             serve: a file that any handle holds open cannot be replaced
//             by a rename (ERROR_ACCESS_DENIED), so runs waiting on it
//             would block the one that publishes
//   held      the file opened for reading and shared for reading only: no
//             program may write, rename or remove it until it is let go.
//             Meeting another program's writer, this waits five seconds for
//             it and then refuses (kInUse: changed, run again)
//   checked   a file with the read-only attribute, or with other names
//             (unless they may be split), is refused here, with nothing
//             written. Its bytes are read later, from the held handle, a
//             piece at a time, in passes (platform.h), whose first whole
//             one is the version read
//   created   as a copy is (win32_new_copy.cc): hidden, marked for deletion
//   written   by the program, through the same handle
//   flushed   FlushFileBuffers; then every pass is checked to have read
//             the version read, and the name to still hold it, or still
//             nothing
//   named     the file read is let go, and the new version renamed over the
//             name at once (where there was nothing, only while nothing is
//             there): an edit saved in between those two steps is the one
//             that can be lost. Then flushed once more, as
//             MOVEFILE_WRITE_THROUGH does; when that fails the new version
//             is at the name but not yet durable (kNotFlushed)
//
//   removed   any step before the name fails, or the version is destroyed
//             unpublished: marked for deletion again and closed; the name
//             itself is never touched
//
// Killed outright, a run leaves what a killed copy leaves: at most its
// hidden file, which the next run's sweep removes.
#include "publish/win32_new_version.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "platform/win32_calls.h"
#include "platform/win32_file.h"
#include "publish/win32_naming.h"

namespace kestrel::win32 {
namespace {

// A handle closed when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void Close() { Reset(INVALID_HANDLE_VALUE); }
  void Reset(HANDLE h) {
    if (valid()) Os().CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// The turn of this run among those editing `target`: a mutex in the
// session's namespace, named after the folder's volume and file index and
// the file's name in capitals, so that every spelling of the path finds the
// same one. Owned, or null when none can be had (the run then goes on and
// relies on the check before the rename alone).
HANDLE TakeTurn(const std::u16string& target) {
  const std::u16string directory = DirectoryOf(target);
  const HANDLE folder = Os().CreateFileW(
      W(directory), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = Os().GetFileInformationByHandle(folder, &info);
  Os().CloseHandle(folder);
  if (!known) return nullptr;
  std::u16string name = target.substr(directory.size());
  Os().CharUpperBuffW(reinterpret_cast<wchar_t*>(name.data()), static_cast<DWORD>(name.size()));
  // FNV-1a of the name keeps the mutex's name short whatever the file's is.
  uint64_t hash = 14695981039346656037u;
  for (char16_t c : name) hash = (hash ^ c) * 1099511628211u;
  const FileId id = IdOf(info);
  wchar_t mutex_name[96];
  swprintf(mutex_name, 96, L"Local\\kestrel-version-%08llx-%016llx-%016llx",
           static_cast<unsigned long long>(id.volume), static_cast<unsigned long long>(id.index),
           static_cast<unsigned long long>(hash));
  const HANDLE mutex = Os().CreateMutexW(nullptr, FALSE, mutex_name);
  if (!mutex) return nullptr;
  // A run that ended without letting go leaves the mutex abandoned: the
  // turn is this one's all the same.
  const DWORD waited = Os().WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    Os().CloseHandle(mutex);
    return nullptr;
  }
  return mutex;
}

class Win32NewVersion : public NewVersion {
 public:
  Win32NewVersion(HANDLE handle, std::u16string temp, std::u16string target, bool marked,
                  std::optional<BY_HANDLE_FILE_INFORMATION> version, HANDLE held, HANDLE turn)
      : NewVersion(std::make_unique<HandleFile>(handle, 0, true),
                   version ? std::optional<uint64_t>(SizeOf(*version)) : std::nullopt),
        file_(static_cast<HandleFile&>(file())), temp_(std::move(temp)),
        target_(std::move(target)), marked_(marked), version_(version), held_(held),
        turn_(turn) {}

  ~Win32NewVersion() override {
    if (!published_) {
      const bool marked = MarkForDeletion(file_.handle(), true);
      Os().CloseHandle(file_.handle());
      file_.Release();
      if (!marked) Os().DeleteFileW(W(temp_));
    }
    held_.Close();
    if (turn_) {
      Os().ReleaseMutex(turn_);
      Os().CloseHandle(turn_);
    }
  }

  Published Publish() override {
    const HANDLE h = file_.handle();
    if (!Os().FlushFileBuffers(h)) return Failed(GetLastError());
    // Nobody could write, rename or remove the file read while this held
    // it; the passes and the name are checked all the same.
    if (!ReadAsBegun()) return Published::kNameChanged;
    BY_HANDLE_FILE_INFORMATION now;
    const bool there = EntryAt(target_, &now);
    if (version_ ? !there || !SameVersion(now, *version_) : there) return Published::kNameChanged;
    // Made read-only meanwhile: Windows would refuse the rename, which Wine
    // lets through.
    if (there && (now.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
      return Failed(ERROR_ACCESS_DENIED);
    if (marked_ && !MarkForDeletion(h, false)) return Failed(GetLastError());
    // The earlier file's attributes, or a plain file's.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = version_ ? version_->dwFileAttributes : FILE_ATTRIBUTE_NORMAL;
    if (!Os().SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
      const DWORD error = GetLastError();
      MarkForDeletion(h, true);
      return Failed(error);
    }
    // Let go right before the rename, which an open handle would block.
    held_.Close();
    if (!RenameHandle(h, target_, /*replace=*/version_.has_value())) {
      const DWORD error = GetLastError();
      MarkForDeletion(h, true);
      return !version_ && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                 ? Published::kNameChanged
                 : Failed(error);
    }
    published_ = true;
    const bool flushed = Os().FlushFileBuffers(h);
    const DWORD error = GetLastError();
    const bool closed = Os().CloseHandle(h);
    file_.Release();
    if (!flushed || !closed) {
      why_ = ErrorText(flushed ? GetLastError() : error);
      return Published::kNotFlushed;
    }
    return Published::kDone;
  }

  std::u16string LastError() const override {
    if (!why_.empty()) return why_;
    if (file_.write_error() != 0) return ErrorText(file_.write_error());
    return read_error();
  }

 protected:
  bool ReadHeld(uint64_t at, uint8_t* data, size_t size, size_t* got,
                std::u16string* why) override {
    HandleFile reader(held_.get(), 0, false);
    *got = reader.ReadAt(at, data, size);
    reader.Release();
    const DWORD failure = reader.read_error();
    if (*got == size || failure == 0) return true;
    *why = ErrorText(failure);
    return false;
  }

 private:
  Published Failed(DWORD error) {
    why_ = ErrorText(error);
    return Published::kFailed;
  }

  HandleFile& file_;
  std::u16string temp_;
  std::u16string target_;
  bool marked_;
  std::optional<BY_HANDLE_FILE_INFORMATION> version_;  // of the file read, if any
  Handle held_;   // the file read, shared for reading only, until the rename
  HANDLE turn_;   // the mutex this run owns; null when none could be had
  std::u16string why_;
  bool published_ = false;
};

}  // namespace

std::unique_ptr<NewVersion> BeginNewVersion(const std::u16string& target, OtherNames other_names,
                                            NewVersionError* error, std::u16string* why) {
  *error = NewVersionError::kUnreadable;
  const DWORD attributes = Os().GetFileAttributesW(W(target));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *why = kADirectory;
    return nullptr;
  }
  struct Turn {
    HANDLE mutex;
    ~Turn() {
      if (mutex) {
        Os().ReleaseMutex(mutex);
        Os().CloseHandle(mutex);
      }
    }
  } turn{TakeTurn(target)};

  std::optional<BY_HANDLE_FILE_INFORMATION> version;
  Handle held;
  for (int clash = 0;; ++clash) {
    held.Reset(Os().CreateFileW(W(target), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (held.valid()) break;
    const DWORD failure = GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND) break;
    *why = ErrorText(failure);
    if (failure == ERROR_PATH_NOT_FOUND) *error = NewVersionError::kCannotCreate;
    if (failure != ERROR_SHARING_VIOLATION) return nullptr;
    // Another program writes it: most likely another run's new version,
    // named a moment ago and not yet closed.
    if (clash == kBusyRetries) {
      *error = NewVersionError::kInUse;
      return nullptr;
    }
    Os().Sleep(kBusyRetryMs);
  }
  if (held.valid()) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!RegularFile(held.get(), &info, why)) return nullptr;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
      *why = u"its read-only attribute is set";
      *error = NewVersionError::kReadOnly;
      return nullptr;
    }
    if (info.nNumberOfLinks > 1 && other_names == OtherNames::kRefuse) {
      *why = u"the file has ";
      for (char c : std::to_string(info.nNumberOfLinks)) why->push_back(static_cast<char16_t>(c));
      *why += u" names";
      *error = NewVersionError::kHardLinked;
      return nullptr;
    }
    version = info;
  }
  std::u16string temp;
  bool marked = false;
  const HANDLE out = CreateTemporary(DirectoryOf(target), &temp, &marked);
  if (out == INVALID_HANDLE_VALUE) {
    *why = ErrorText(GetLastError());
    *error = NewVersionError::kCannotCreate;
    return nullptr;
  }
  *error = NewVersionError::kNone;
  const HANDLE mutex = turn.mutex;
  turn.mutex = nullptr;
  return std::make_unique<Win32NewVersion>(out, temp, target, marked, version, held.release(),
                                           mutex);
}

}  // namespace kestrel::win32
