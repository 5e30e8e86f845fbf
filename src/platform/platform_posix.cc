#include "platform/platform_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/text.h"

namespace kestrel {
namespace {

// File names go to the kernel as the bytes they came from. A name holding
// NUL cannot be passed without naming some other file, so it names nothing.
std::optional<std::string> PathBytes(const std::u16string& path) {
  if (path.find(u'\0') != std::u16string::npos) return std::nullopt;
  return EncodeUtf8Escaped(path);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadFileBytes(const std::string& path, std::string* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      bytes->append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

// Copies `size` bytes of `in` to `out` in the kernel: copy_file_range where
// the file systems allow it, sendfile otherwise. Asking for no more than
// the file holds keeps a file-size limit at exactly its size from failing.
bool KernelCopy(int in, int out, uint64_t size) {
  constexpr uint64_t kChunk = uint64_t{1} << 30;
  bool use_sendfile = false;
  while (size > 0) {
    const auto want = static_cast<size_t>(size < kChunk ? size : kChunk);
    ssize_t n;
    if (!use_sendfile) {
      n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                    errno == EOPNOTSUPP)) {
        use_sendfile = true;
        continue;
      }
    } else {
      n = ::sendfile(out, in, nullptr, want);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;  // the input shrank: the copy is what it held
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

class PosixFile : public File {
 public:
  PosixFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override { Close(); }

  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size && fd_ >= 0) {
      const uint64_t at = offset + done;
      if (at > static_cast<uint64_t>(INT64_MAX)) break;
      const ssize_t n = ::pread(fd_, data + done, size - done,
                                static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      const uint64_t at = offset + done;
      if (fd_ < 0 || at > static_cast<uint64_t>(INT64_MAX)) return false;
      const ssize_t n = ::pwrite(fd_, data + done, size - done,
                                 static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
      if (offset + done > size_) size_ = offset + done;
    }
    return true;
  }

  uint64_t Size() const override { return size_; }

  bool Close() override {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace

PosixPlatform::PosixPlatform() { out_is_terminal_ = ::isatty(1) == 1; }

PosixPlatform::~PosixPlatform() { Flush(); }

std::u16string PosixPlatform::ExecutablePath(bool* too_long) {
  *too_long = false;
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return DecodeUtf8Escaped(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

const ProfileFile& PosixPlatform::Profile(const std::u16string& path) {
  // Asked for on every lookup: compared as bytes, not unit by unit.
  if (!profile_loaded_ || path.size() != profile_path_.size() ||
      std::memcmp(path.data(), profile_path_.data(),
                  path.size() * sizeof(char16_t)) != 0) {
    profile_path_ = path;
    profile_loaded_ = true;
    std::string bytes;
    const auto name = PathBytes(path);
    if (name && ReadFileBytes(*name, &bytes)) {
      profile_ = ProfileFile::FromBytes(std::move(bytes));
    } else {
      profile_ = ProfileFile();
    }
  }
  return profile_;
}

uint32_t PosixPlatform::ProfileInt(std::u16string_view section,
                                   std::u16string_view key,
                                   int32_t default_value,
                                   const std::u16string& path) {
  return kestrel::ProfileInt(Profile(path), section, key, default_value);
}

std::u16string PosixPlatform::ProfileString(std::u16string_view section,
                                            std::u16string_view key,
                                            std::u16string_view default_value,
                                            size_t buffer_size,
                                            const std::u16string& path) {
  return kestrel::ProfileString(Profile(path), section, key, default_value,
                                buffer_size);
}

bool PosixPlatform::Exists(const std::u16string& path) {
  const auto name = PathBytes(path);
  struct stat st;
  return name && ::stat(name->c_str(), &st) == 0;
}

bool PosixPlatform::CopyReplacing(const std::u16string& from,
                                  const std::u16string& to) {
  const auto source = PathBytes(from);
  const auto target = PathBytes(to);
  if (!source || !target) return false;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int in = ::open(source->c_str(),
                        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  // The copy is built under a temporary name beside the target and renamed
  // over it, so a link at the target is replaced, never written through.
  const size_t slash = target->rfind('/');
  std::string temp =
      (slash == std::string::npos ? std::string() : target->substr(0, slash + 1)) +
      ".kestrel-XXXXXX";
  const int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = ::fchmod(out, (st.st_mode & 0777) | S_IWUSR) == 0;
  ok = ok && KernelCopy(in, out, static_cast<uint64_t>(st.st_size));
  ok = (::close(out) == 0) && ok;
  ::close(in);
  ok = ok && ::rename(temp.c_str(), target->c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::unique_ptr<File> PosixPlatform::OpenForUpdate(const std::u16string& path) {
  const auto name = PathBytes(path);
  if (!name) return nullptr;
  const int fd = ::open(name->c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, static_cast<uint64_t>(st.st_size));
}

void PosixPlatform::Write(std::u16string_view text) {
  AppendUtf8Escaped(&out_, text);
  if (out_is_terminal_ || out_.size() >= 65536) Flush();
}

std::optional<std::u16string> PosixPlatform::ReadLine() {
  Flush();
  std::string line;
  char c;
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      break;
    }
    line.push_back(c);
  }
  if (!any) return std::nullopt;
  return DecodeUtf8Escaped(line);
}

void PosixPlatform::Flush() {
  if (out_.empty()) return;
  WriteAll(1, out_.data(), out_.size());
  out_.clear();
}

}  // namespace kestrel
