// The life of a copy, from CopyToNew to Publish or its destruction:
//
//   created   a hidden file ".kestrel-<16 letters><8 letters of proof>.tmp"
//             in the output's directory, made with CREATE_NEW, shared with
//             no one but for deletion, and marked for deletion at once:
//             however the process ends from here on, the system removes it.
//             Then this run sweeps what killed runs left
//   written   the input copied through a buffer while nobody may write the
//             input (it is open without FILE_SHARE_WRITE), and checked
//             unchanged by its size and last write. CopyToNew returns; the
//             run patches the copy through the same handle
//   flushed   FlushFileBuffers (Publish); the mark for deletion taken off,
//             the input's attributes given, less read-only and hidden
//   named     the handle renamed over the output name in one step, then
//             flushed once more, as MOVEFILE_WRITE_THROUGH does, so that
//             the new name is on the medium too
//
//   removed   any step fails, or the copy is destroyed unpublished: marked
//             for deletion again and closed, wherever it is named; after
//             CopyToNew, the output name goes too as discard_policy.h says
//
// A run killed outright leaves no file while its copy is marked for
// deletion: the system removes it with its last handle. Killed between the
// mark taken off and the rename (or where the mark does not take), it
// leaves its hidden file, whose name proves it Kestrel's: the next run's
// sweep removes it.
#include "publish/win32_new_copy.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/win32_calls.h"
#include "platform/win32_file.h"
#include "publish/discard_policy.h"
#include "publish/win32_naming.h"

namespace kestrel::win32 {
namespace {

// The input is copied through a buffer of this size.
constexpr size_t kCopyBuffer = size_t{4} << 20;

constexpr char16_t kInputChanged[] = u"the input changed while it was copied";

// Whether the input is reached through the name `target`: the entry there
// is the input's own file, and the input is a link to it rather than a
// second hard link (a lone name for the file cannot be two entries).
bool ReachedThrough(const BY_HANDLE_FILE_INFORMATION& input, const std::u16string& source,
                    const std::u16string& target) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!EntryAt(target, &info) || IdOf(info) != IdOf(input)) return false;
  const DWORD source_attributes = Os().GetFileAttributesW(W(source));
  return info.nNumberOfLinks == 1 || (source_attributes != INVALID_FILE_ATTRIBUTES &&
                                      (source_attributes & FILE_ATTRIBUTE_REPARSE_POINT));
}

class Win32NewCopy : public NewCopy {
 public:
  Win32NewCopy(HANDLE handle, uint64_t size, std::u16string temp, std::u16string target,
               bool marked, DWORD attributes, std::optional<FileId> earlier)
      : NewCopy(std::make_unique<HandleFile>(handle, size, true)),
        file_(static_cast<HandleFile&>(file())), temp_(std::move(temp)),
        target_(std::move(target)), marked_(marked), attributes_(attributes),
        earlier_(earlier) {}

  ~Win32NewCopy() override {
    if (published_) return;
    BY_HANDLE_FILE_INFORMATION info;
    std::optional<FileId> own;
    if (Os().GetFileInformationByHandle(file_.handle(), &info)) own = IdOf(info);
    const bool marked = MarkForDeletion(file_.handle(), true);
    Os().CloseHandle(file_.handle());
    file_.Release();
    if (!marked) Os().DeleteFileW(W(temp_));
    if (abandoned_) return;
    BY_HANDLE_FILE_INFORMATION now;
    const bool there = EntryAt(target_, &now);
    if (DiscardTakesName(there ? std::optional(IdOf(now)) : std::nullopt, own, earlier_))
      RemoveName(target_);
  }

  // The copy could not be made: it goes, and the name is left alone.
  void Abandon() { abandoned_ = true; }
  HandleFile& written() { return file_; }

  bool Publish() override {
    const HANDLE h = file_.handle();
    if (!Os().FlushFileBuffers(h)) return false;
    if (marked_ && !MarkForDeletion(h, false)) return false;
    // The input's attributes, less read-only, and not the temporary hiding.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes_ & ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!Os().SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) return false;
    if (!RenameHandle(h, target_, /*replace=*/true) || !Os().FlushFileBuffers(h)) return false;
    // Flushed at its name, the copy is published: a close that fails now
    // cannot take that back, and the name keeps it.
    published_ = true;
    Os().CloseHandle(h);
    file_.Release();
    return true;
  }

 private:
  HandleFile& file_;
  std::u16string temp_;
  std::u16string target_;
  bool marked_;
  DWORD attributes_;
  std::optional<FileId> earlier_;  // at the name when the run began
  bool published_ = false;
  bool abandoned_ = false;
};

}  // namespace

std::unique_ptr<NewCopy> CopyToNew(const std::u16string& source, const std::u16string& target,
                                   std::u16string* why) {
  // Nobody may write the input while it is copied.
  const HANDLE in = Os().CreateFileW(W(source), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    *why = ErrorText(GetLastError());
    return nullptr;
  }
  HandleFile input(in, 0, false);
  BY_HANDLE_FILE_INFORMATION before;
  if (!RegularFile(in, &before, why)) return nullptr;
  // A directory or a read-only file at the name stays as it is, and so does
  // an input that is reached through the name.
  const DWORD existing = Os().GetFileAttributesW(W(target));
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY)) {
    *why = u"the output's name is " + std::u16string(kADirectory);
    return nullptr;
  }
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY)) {
    *why = ErrorText(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (ReachedThrough(before, source, target)) {
    *why = u"the input is reached through the output's name";
    return nullptr;
  }
  std::optional<FileId> earlier;
  BY_HANDLE_FILE_INFORMATION at_name;
  if (EntryAt(target, &at_name)) earlier = IdOf(at_name);

  std::u16string temp;
  bool marked = false;
  const HANDLE out = CreateTemporary(DirectoryOf(target), &temp, &marked);
  if (out == INVALID_HANDLE_VALUE) {
    *why = ErrorText(GetLastError());
    return nullptr;
  }
  const uint64_t size = SizeOf(before);
  auto copy = std::make_unique<Win32NewCopy>(out, size, temp, target, marked,
                                             before.dwFileAttributes, earlier);
  std::vector<uint8_t> buffer(kCopyBuffer);
  why->clear();
  for (uint64_t done = 0; done < size && why->empty();) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
    const size_t got = input.ReadAt(done, buffer.data(), want);
    if (got == 0) {
      // A read that fails is no change: the system says why.
      *why = input.read_error() != 0 ? ErrorText(input.read_error()) : kInputChanged;
    } else if (!copy->WriteAt(done, buffer.data(), got)) {
      *why = ErrorText(copy->written().write_error());
    }
    done += got;
  }
  BY_HANDLE_FILE_INFORMATION after;
  if (why->empty() && (!Os().GetFileInformationByHandle(in, &after) || !SameVersion(before, after)))
    *why = kInputChanged;
  if (!why->empty()) {
    copy->Abandon();
    return nullptr;
  }
  return copy;
}

CopyRefusal ForeseeCopyRefusal(const std::u16string& source, const std::u16string& target) {
  const DWORD existing = Os().GetFileAttributesW(W(target));
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if (existing & FILE_ATTRIBUTE_DIRECTORY) return CopyRefusal::kDirectoryAtName;
    if (existing & FILE_ATTRIBUTE_READONLY) return CopyRefusal::kReadOnlyAtName;
  }
  BY_HANDLE_FILE_INFORMATION input;
  const HANDLE in = Os().CreateFileW(W(source), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return CopyRefusal::kNone;
  const bool known = Os().GetFileInformationByHandle(in, &input);
  Os().CloseHandle(in);
  if (known && ReachedThrough(input, source, target)) return CopyRefusal::kReachedThroughName;
  return CopyRefusal::kNone;
}

}  // namespace kestrel::win32
