// The few operating-system services the tool needs, behind one interface so
// that the run logic is the same on every platform and tests can hand in a
// fake. Text is UTF-16 on this side of the interface.
#ifndef KESTREL_PLATFORM_PLATFORM_H_
#define KESTREL_PLATFORM_PLATFORM_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrel {

// A binary file open for reading, and writing where it was made for it.
// Positions are 64-bit from the start.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `size` bytes at `offset`; returns how many were read.
  virtual size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) = 0;
  // Writes all `size` bytes at `offset`; false when any of them failed.
  virtual bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) = 0;
  // The length of the file.
  virtual uint64_t Size() const = 0;
  // The SHA-256 of all of its bytes where it is already known, as for a
  // view that was hashed once and is checked unchanged; else null.
  virtual const std::array<uint8_t, 32>* KnownSha256() const { return nullptr; }
};

// A file whose reads and writes go to another open file it owns: what a
// NewCopy and a NewVersion are to the file they are written through.
class OwningFile : public File {
 public:
  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) final {
    return file_->ReadAt(offset, data, size);
  }
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) final {
    return file_->WriteAt(offset, data, size);
  }
  uint64_t Size() const final { return file_->Size(); }

 protected:
  explicit OwningFile(std::unique_ptr<File> file) : file_(std::move(file)) {}
  File& file() { return *file_; }

 private:
  std::unique_ptr<File> file_;
};

// A complete copy of an input that does not yet have its output name: it is
// patched through this handle and takes the name only through Publish, so
// the name never holds a partial or unpatched copy. Destroyed unpublished,
// the copy is discarded together with whatever the name held before: a run
// that could not finish leaves no file that claims to be fixed.
class NewCopy : public OwningFile {
 public:
  // Flushes the copy to stable storage, gives it the output name in one
  // step (atomic where the file system makes a replacing rename atomic;
  // see README) and flushes the directory that holds it. False when any of
  // that failed; the copy is then discarded.
  virtual bool Publish() = 0;

 protected:
  // Reads and writes go to `file`, the copy's own open file.
  explicit NewCopy(std::unique_ptr<File> file) : OwningFile(std::move(file)) {}
};

// The next version of a file that a program edits for its user (a
// database): written whole under no name of its own in the file's
// directory, then put in the file's place in one step, so that the name
// only ever holds the earlier file or the whole new one. From its
// beginning to its publication no other run of a program may begin a
// version of the same file: they wait. Destroyed unpublished, the new
// version goes and, unlike a NewCopy, it leaves the name as it is.
//
// The earlier file is never held whole: it is read from the file held
// since the beginning, a piece at a time, in passes. The first pass that
// reads it to its end is the version read; every later pass must read the
// very same bytes (their SHA-256 is compared), else Publish says
// kNameChanged, so that what a program learnt from one pass and what it
// copied in another are one file.
class NewVersion : public OwningFile {
 public:
  enum class Published {
    kDone,         // the new version is at the name and on the medium
    kNotFlushed,   // the new version is at the name, but what names it (the
                   // folder; on Windows the file) could not be flushed: a
                   // power cut may still take it back
    kNameChanged,  // the name no longer held what was read; it keeps what
                   // it holds and the new version is gone
    kFailed,       // a step before the name was given failed; the name
                   // keeps what it holds and the new version is gone
    kEditSetAside,  // the new version is at the name, but what the name came
                    // to hold since it was read (an edit) could not go back
                    // there: LastError says why and where it is kept
  };

  // How a new version's bytes were written from the earlier file's.
  enum class Written {
    kDone,
    kReadFailed,   // a read of the earlier file failed: LastError says why
    kWriteFailed,  // a write of the new version failed: LastError says why
  };

  // The most bytes of the earlier file a pass holds at once.
  static constexpr size_t kEarlierPiece = size_t{1} << 20;

  // The size of what the name held when this began; nullopt when nothing
  // was there.
  const std::optional<uint64_t>& earlier_size() const { return earlier_size_; }

  // One pass over the earlier file, from its first byte to its last, each
  // piece of at most kEarlierPiece bytes given to `take` in turn. False
  // when a read failed: LastError says why. A file cut short since this
  // began ends the pass early, and Publish says kNameChanged.
  bool ReadEarlier(const std::function<void(std::string_view piece)>& take);

  // Writes the new version whole, from its start: the earlier file with
  // its bytes from `cut` up to `resume` left out and `inserted` put in
  // their place (`inserted` alone where there was no earlier file). The
  // earlier bytes come in one more pass, and each is written from the very
  // buffer it was hashed in.
  Written WriteSplice(uint64_t cut, uint64_t resume, std::string_view inserted);

  // Flushes the new version, checks that the name still holds what it held
  // when this began (or still nothing), gives it the name and flushes what
  // names it. Where the system can swap two names in one step, what the
  // swap took from the name is checked once more and swapped back when it
  // is not what was read.
  virtual Published Publish() = 0;

  // The operating system's own words for why the last write, read or
  // Publish that failed did fail; empty while nothing failed.
  virtual std::u16string LastError() const = 0;

  // What of the earlier file's owner and group the new version could not
  // be given ("its owner and group"), with the system's reason; empty when
  // it has them, or there was no earlier file.
  virtual std::u16string NotKept() const { return {}; }

 protected:
  // Reads and writes go to `file`, the new version's own open file.
  NewVersion(std::unique_ptr<File> file, std::optional<uint64_t> earlier_size)
      : OwningFile(std::move(file)), earlier_size_(earlier_size) {}

  // Reads up to `size` bytes of the earlier file at `at` from the file
  // held since this began, setting `*got`; fewer only at its end. False on
  // an error, with the system's words for it in `*why`.
  virtual bool ReadHeld(uint64_t at, uint8_t* data, size_t size, size_t* got,
                        std::u16string* why) = 0;

  // Whether every pass read what the version read holds, none of them cut
  // short: what Publish requires before anything else.
  bool ReadAsBegun() const { return !changed_; }
  // The SHA-256 of the version read, made now by a pass when none was
  // made; null when it cannot be had (a read failed, or the file was cut
  // short), with the reason in read_error().
  const std::array<uint8_t, 32>* VersionRead();
  // Why the last pass failed; empty while none did.
  const std::u16string& read_error() const { return read_error_; }

 private:
  // One pass; `take` is given each piece with its offset and says whether to
  // go on. A pass that stops early proves nothing of the file.
  bool Pass(const std::function<bool(uint64_t at, std::string_view piece)>& take);

  std::optional<uint64_t> earlier_size_;
  std::optional<std::array<uint8_t, 32>> read_;  // the version read's SHA-256
  bool changed_ = false;  // a pass read other bytes than the version read, or fewer
  std::u16string read_error_;
};

// Why a new version of a file could not be begun. The refusals come before
// anything is written.
enum class NewVersionError {
  kNone,
  kUnreadable,    // the name holds something that is no regular file, or cannot be read
  kCannotCreate,  // no file can be made in its directory
  kReadOnly,      // the file is read-only, or this user may not write it
  kHardLinked,    // the file has other names, which would keep the earlier file
  kInUse,         // another program holds the file open for writing (Windows)
};

// Whether a new version may take the place of a file with other names
// (hard links): the name given then holds the new version and the others
// keep the earlier file.
enum class OtherNames { kRefuse, kSplit };

// The whole of a regular file, in memory for as long as this lives: mapped
// where the platform can, so that reading it costs no copy.
class FileView : public File {
 public:
  virtual std::string_view bytes() const = 0;
  // Whether the file may have changed since it was viewed (written to,
  // replaced, or cut short under the mapping): what was read may then not
  // be what it holds.
  virtual bool Changed() = 0;
  // A reader is done for now with the bytes from `begin` to `end`: a view
  // that maps a large file lets their pages go, so that reading it through
  // never holds all of it in memory. They read the same when read again.
  virtual void Release(size_t /*begin*/, size_t /*end*/) {}

  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) final {
    const std::string_view all = bytes();
    if (offset >= all.size()) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, all.size() - offset));
    std::memcpy(data, all.data() + offset, n);
    return n;
  }
  bool WriteAt(uint64_t, const uint8_t*, size_t) final { return false; }
  uint64_t Size() const final { return bytes().size(); }
};

// What makes a copy be refused before anything is written.
enum class CopyRefusal {
  kNone,
  kDirectoryAtName,     // a directory is at the name
  kReadOnlyAtName,      // a read-only file is at the name, which Windows keeps
  kReachedThroughName,  // the input is reached through the name it would replace
  kFolderNotWritable,   // this user cannot create files in the name's folder
};

// Where files are found, copied and read.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The character that ends a directory in the executable's own path.
  virtual char16_t PathSeparator() const = 0;
  // Full path of the running executable; empty when it cannot be had.
  // `*too_long` is set when the platform had to cut it.
  virtual std::u16string ExecutablePath(bool* too_long) = 0;

  // True when `path` names any file-system entry, directories included.
  virtual bool Exists(const std::u16string& path) = 0;
  // Copies the regular file `from` into a new file in the directory of
  // `to`, which is not touched. Null, with nothing left behind, when the
  // copy cannot be made complete: `from` is no regular file or changed
  // while it was copied, `to` is a directory, giving the copy the name `to`
  // would change what `from` names, or there is no room or permission.
  virtual std::unique_ptr<NewCopy> CopyToNew(const std::u16string& from,
                                             const std::u16string& to) = 0;
  // Waits until no other run is making a version of the file at `path`,
  // reads what it holds (nothing, when there is none) and begins its next
  // version, empty, in the same directory. A link at `path` is followed:
  // the file it leads to is the one replaced. Null, with the reason in
  // `*error`, when that cannot be done or is refused: a file that is
  // read-only, or that has other names unless `other_names` is kSplit.
  virtual std::unique_ptr<NewVersion> BeginNewVersion(const std::u16string& path,
                                                      OtherNames other_names,
                                                      NewVersionError* error) = 0;
  // The regular file at `path`, whole. Null when it is no regular file or
  // cannot be read. Read through OpenForReading unless the platform maps it.
  virtual std::unique_ptr<FileView> ViewFile(const std::u16string& path);
  // What would make CopyToNew refuse that can be seen without writing
  // anything; kNone when nothing is seen, though the copy may still fail
  // (no room, an input that changes).
  virtual CopyRefusal ForeseeCopyRefusal(const std::u16string& /*from*/,
                                         const std::u16string& /*to*/) {
    return CopyRefusal::kNone;
  }
  // Opens an existing regular file for reading only. Null on failure.
  virtual std::unique_ptr<File> OpenForReading(const std::u16string& path) = 0;
  // When `path` itself is a symbolic link: the path of what it leads to,
  // every link on the way resolved, or the link's own text when it leads
  // nowhere. nullopt when it is no link, or on a platform without them.
  virtual std::optional<std::u16string> LinkTarget(const std::u16string& /*path*/) {
    return std::nullopt;
  }

  // The operating system's own words for why the last call on this object
  // that failed did fail ("Permission denied"), or Kestrel's where it
  // refused by itself ("not a regular file"): for messages. Kept from
  // OpenForReading, ViewFile, BeginNewVersion and CopyToNew; empty when
  // the reason is not known.
  virtual std::u16string LastError() const { return {}; }
  // The absolute form of `path`, for messages; nullopt when it cannot be
  // had. Links in it are left as they are.
  virtual std::optional<std::u16string> FullPath(const std::u16string& /*path*/) {
    return std::nullopt;
  }
  // Whether `a` and `b` both name one existing file, links followed: the
  // same device and inode, or volume and file index.
  virtual bool SameFile(const std::u16string& a, const std::u16string& b) {
    return a == b && Exists(a);
  }
};

// GetPrivateProfileIntW / GetPrivateProfileStringW on the file at `path`.
class ProfileSource {
 public:
  virtual ~ProfileSource() = default;
  virtual uint32_t ProfileInt(std::u16string_view section,
                              std::u16string_view key, int32_t default_value,
                              const std::u16string& path) = 0;
  virtual std::u16string ProfileString(std::u16string_view section,
                                       std::u16string_view key,
                                       std::u16string_view default_value,
                                       size_t buffer_size,
                                       const std::u16string& path) = 0;
};

// Where a report's text goes.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void Write(std::u16string_view text) = 0;
};

// Standard output for the report, standard input for a typed path.
class Console : public ReportSink {
 public:
  // One line of standard input without its line break; nullopt at end of
  // input before any character. Reading stops once the line has passed
  // `max_units`: the caller then gets more than `max_units` units and
  // knows the line is too long, whatever follows.
  virtual std::optional<std::u16string> ReadLine(size_t max_units) = 0;
  // Pushes out everything written so far.
  virtual void Flush() = 0;
  // Why what was written so far did not all arrive (standard output
  // closed or full), once it was flushed; empty when it did.
  virtual std::u16string ReportError() const { return {}; }
};

// A file read whole into memory, where it cannot be mapped.
class ReadFileView : public FileView {
 public:
  explicit ReadFileView(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string_view bytes() const override { return bytes_; }
  bool Changed() override { return false; }

 private:
  std::string bytes_;
};

inline std::unique_ptr<FileView> FileSystem::ViewFile(const std::u16string& path) {
  const std::unique_ptr<File> file = OpenForReading(path);
  if (!file) return nullptr;
  std::string bytes(static_cast<size_t>(file->Size()), '\0');
  if (file->ReadAt(0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()) != bytes.size())
    return nullptr;
  return std::make_unique<ReadFileView>(std::move(bytes));
}

// Everything a program needs of the operating system. Code below the
// programs takes only the part it uses.
class Platform : public FileSystem, public ProfileSource, public Console {};

}  // namespace kestrel

#endif  // KESTREL_PLATFORM_PLATFORM_H_
