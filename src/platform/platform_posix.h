// The POSIX implementation of Platform's plain services: files read and
// viewed, paths and links, the profile, the console, the executable's own
// path. The copy's and a database's crash-safe publication are publish/'s,
// whose PosixPlatform, built on this, is what the programs run on.
#ifndef KESTREL_PLATFORM_PLATFORM_POSIX_H_
#define KESTREL_PLATFORM_PLATFORM_POSIX_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "profile/profile.h"

namespace kestrel {
namespace posix {
class MappedFile;
}

class PosixSystem : public Platform {
 public:
  // Ignores SIGXFSZ, so that a file-size limit is a failed write.
  PosixSystem();
  ~PosixSystem() override;

  char16_t PathSeparator() const override { return u'/'; }
  std::u16string ExecutablePath(bool* too_long) override;
  uint32_t ProfileInt(std::u16string_view section, std::u16string_view key,
                      int32_t default_value,
                      const std::u16string& path) override;
  std::u16string ProfileString(std::u16string_view section,
                               std::u16string_view key,
                               std::u16string_view default_value,
                               size_t buffer_size,
                               const std::u16string& path) override;
  bool Exists(const std::u16string& path) override;
  std::unique_ptr<FileView> ViewFile(const std::u16string& path) override;
  std::unique_ptr<File> OpenForReading(const std::u16string& path) override;
  std::optional<std::u16string> LinkTarget(const std::u16string& path) override;
  std::u16string LastError() const override { return last_error_; }
  std::optional<std::u16string> FullPath(const std::u16string& path) override;
  bool SameFile(const std::u16string& a, const std::u16string& b) override;
  void Write(std::u16string_view text) override;
  std::optional<std::u16string> ReadLine(size_t max_units) override;
  void Flush() override;
  std::u16string ReportError() const override;

  // When the report could not be written, says so on standard error as
  // "PROGRAM: cannot write the report: REASON" and returns true.
  bool TellIfReportLost(std::string_view program) const;

 protected:
  // Keeps why the call that is ending failed, for LastError.
  void Failed(const std::string& why);

 private:
  const ProfileFile& Profile(const std::u16string& path);
  // After a lookup: when the mapped database lost a page the lookup read,
  // reads the file again into memory and returns true; the lookup is then
  // made again.
  bool ReadAgainIfTorn();

  // The database is read once per run, in place where it can be mapped;
  // every lookup is answered from here.
  std::u16string profile_path_;
  bool profile_loaded_ = false;
  ProfileFile profile_;
  std::shared_ptr<posix::MappedFile> mapping_;

  std::u16string last_error_;

  std::string out_;
  bool out_is_terminal_ = false;
  std::string report_error_;
};

// Standard error, where a program says why it refused.
class PosixStandardError : public ReportSink {
 public:
  void Write(std::u16string_view text) override;
};

// The command line as the UTF-16 words the programs take.
std::vector<std::u16string> CommandLineWords(int argc, char** argv);

}  // namespace kestrel

#endif  // KESTREL_PLATFORM_PLATFORM_POSIX_H_
