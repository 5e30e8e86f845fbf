// The Win32 implementation of Platform's plain services, on the real
// Windows APIs: files read and viewed, paths and links, the profile, the
// console, the executable's own path. The copy's and a database's
// crash-safe publication are publish/'s, whose Win32Platform, built on
// this, is what the programs run on.
#ifndef KESTREL_PLATFORM_PLATFORM_WIN32_H_
#define KESTREL_PLATFORM_PLATFORM_WIN32_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kestrel {

class Win32System : public Platform {
 public:
  Win32System();
  ~Win32System() override;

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
  std::unique_ptr<FileView> ViewFile(const std::u16string& path) override;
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

 protected:
  // Keeps why the call that is ending failed, for LastError.
  void Failed(std::u16string why) { last_error_ = std::move(why); }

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
