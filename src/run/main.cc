// Process entry: turns the platform's command line into UTF-16 words.
#include <string>
#include <vector>

#include "run/run_fix.h"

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
  const int status = kestrel::RunFix(platform, arguments);
  platform.Flush();
  // The status still tells what happened to the file; the user is told
  // that the report did not arrive.
  if (!platform.ReportError().empty()) {
    const std::u16string line =
        u"kestrel: cannot write the report: " + platform.ReportError() + u"\r\n";
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode, written;
    if (GetConsoleMode(err, &mode)) {
      WriteConsoleW(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    } else {
      const std::string bytes = kestrel::EncodeUtf8(line);
      WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
  }
  return status;
}

#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/platform_posix.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  // Started with standard input, output or error closed, the copy would be
  // opened as one of them and the report written into the image.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) return 2;
  }
  // A reader that goes away must not kill a run half-way through its fixes.
  ::signal(SIGPIPE, SIG_IGN);
  kestrel::PosixPlatform platform;
  std::vector<std::u16string> arguments;
  for (int i = 0; i < argc; ++i)
    arguments.push_back(kestrel::DecodeUtf8Escaped(argv[i]));
  const int status = kestrel::RunFix(platform, arguments);
  platform.Flush();
  // The status still tells what happened to the file; the user is told
  // that the report did not arrive.
  if (!platform.ReportError().empty()) {
    const std::string line =
        "kestrel: cannot write the report: " + platform.ReportError() + "\n";
    if (::write(2, line.data(), line.size()) < 0) return status;
  }
  return status;
}
#endif
