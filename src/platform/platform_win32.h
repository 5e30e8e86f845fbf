// The Win32 implementation of Platform, on the real Windows APIs.
#ifndef KESTREL_PLATFORM_PLATFORM_WIN32_H_
#define KESTREL_PLATFORM_PLATFORM_WIN32_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kestrel {

class Win32Platform : public Platform {
 public:
  Win32Platform();
  ~Win32Platform() override;

  char16_t PathSeparator() const override { return u'\\'; }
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
  std::unique_ptr<NewVersion> BeginNewVersion(const std::u16string& path,
                                              OtherNames other_names,
                                              NewVersionError* error) override;
  std::unique_ptr<FileView> ViewFile(const std::u16string& path) override;
  std::unique_ptr<NewCopy> CopyToNew(const std::u16string& from,
                                     const std::u16string& to) override;
  CopyRefusal ForeseeCopyRefusal(const std::u16string& from,
                                 const std::u16string& to) override;
  std::unique_ptr<File> OpenForReading(const std::u16string& path) override;
  std::optional<std::u16string> LinkTarget(const std::u16string& path) override;
  std::u16string LastError() const override { return last_error_; }
  std::optional<std::u16string> FullPath(const std::u16string& path) override;
  bool SameFile(const std::u16string& a, const std::u16string& b) override;
  void Write(std::u16string_view text) override;
  std::optional<std::u16string> ReadLine(size_t max_units) override;
  void Flush() override;
  std::u16string ReportError() const override { return report_error_; }

  // When the report could not be written, says so on standard error as
  // "PROGRAM: cannot write the report: REASON" and returns true.
  bool TellIfReportLost(std::u16string_view program) const;

 private:
  std::u16string last_error_;  // why the last call that failed did

  void* out_ = nullptr;  // HANDLE
  bool out_is_console_ = false;
  std::string out_bytes_;
  std::u16string report_error_;
};

// Standard error, where a program says why it refused: UTF-16 to a
// console, UTF-8 elsewhere.
class Win32StandardError : public ReportSink {
 public:
  void Write(std::u16string_view text) override;
};

// The command line as the UTF-16 words the programs take.
std::vector<std::u16string> CommandLineWords(int argc, wchar_t** argv);

}  // namespace kestrel

#endif  // KESTREL_PLATFORM_PLATFORM_WIN32_H_
