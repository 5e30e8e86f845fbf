// Process entry of kestrel-check: turns the platform's command line into
// UTF-16 words.
#include <string>
#include <vector>

#include "check/check.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/platform_win32.h"
#include "platform/text.h"

int wmain(int argc, wchar_t** argv) {
  kestrel::Win32Platform platform;
  std::vector<std::u16string> arguments;
  for (int i = 0; i < argc; ++i) {
    const std::wstring word(argv[i]);
    arguments.emplace_back(word.begin(), word.end());
  }
  int status = kestrel::RunCheck(platform, arguments);
  platform.Flush();
  if (!platform.ReportError().empty()) {
    const std::string line = "kestrel-check: cannot write the report: " +
                             kestrel::EncodeUtf8(platform.ReportError()) + "\r\n";
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    status = 3;
  }
  return status;
}

#else
#include <signal.h>
#include <unistd.h>

#include "platform/platform_posix.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  // Files are only ever opened read-only here: with standard output closed,
  // one may take its number, and the report then fails to arrive, which is
  // said below, rather than landing anywhere.
  ::signal(SIGPIPE, SIG_IGN);
  kestrel::PosixPlatform platform;
  std::vector<std::u16string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(kestrel::DecodeUtf8Escaped(argv[i]));
  int status = kestrel::RunCheck(platform, arguments);
  platform.Flush();
  // A report that did not arrive cannot be taken for a clean check.
  if (!platform.ReportError().empty()) {
    const std::string line =
        "kestrel-check: cannot write the report: " + platform.ReportError() + "\n";
    if (::write(2, line.data(), line.size()) < 0) return 3;
    status = 3;
  }
  return status;
}
#endif
