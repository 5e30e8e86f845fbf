// The few operating-system services the tool needs, behind one interface so
// that the run logic is the same on every platform and tests can hand in a
// fake. Text is UTF-16 on this side of the interface.
#ifndef KESTREL_PLATFORM_PLATFORM_H_
#define KESTREL_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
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
};

// A complete copy of an input that does not yet have its output name: it is
// patched through this handle and takes the name only through Publish, so
// the name never holds a partial or unpatched copy. Destroyed unpublished,
// the copy is discarded together with whatever the name held before: a run
// that could not finish leaves no file that claims to be fixed.
class NewCopy : public File {
 public:
  // Flushes the copy to stable storage, gives it the output name in one
  // atomic step and flushes the directory that holds it. False when any of
  // that failed; the copy is then discarded.
  virtual bool Publish() = 0;

  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) final {
    return file_->ReadAt(offset, data, size);
  }
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) final {
    return file_->WriteAt(offset, data, size);
  }
  uint64_t Size() const final { return file_->Size(); }

 protected:
  // Reads and writes go to `file`, the copy's own open file.
  explicit NewCopy(std::unique_ptr<File> file) : file_(std::move(file)) {}
  File& file() { return *file_; }

 private:
  std::unique_ptr<File> file_;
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
};

// Everything a program needs of the operating system. Code below the
// programs takes only the part it uses.
class Platform : public FileSystem, public ProfileSource, public Console {};

}  // namespace kestrel

#endif  // KESTREL_PLATFORM_PLATFORM_H_
