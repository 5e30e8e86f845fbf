// Process entry of kestrel.
#include "run/run_fix.h"

#ifdef _WIN32
#include "platform/platform_win32.h"

int wmain(int argc, wchar_t** argv) {
  kestrel::Win32Platform platform;
  const kestrel::ExitStatus status =
      kestrel::RunFix(platform, kestrel::CommandLineWords(argc, argv));
  platform.Flush();
  // The status still tells what happened to the file.
  platform.TellIfReportLost(u"kestrel");
  return kestrel::ExitCode(status);
}

#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/platform_posix.h"

int main(int argc, char** argv) {
  // Started with standard input, output or error closed, the copy would be
  // opened as one of them and the report written into the image. Without
  // even /dev/null to stand in, no copy is made, and there is nowhere to say so.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd)
      return kestrel::ExitCode(kestrel::ExitStatus::kCannotCopy);
  }
  // A reader that goes away must not kill a run half-way through its fixes.
  ::signal(SIGPIPE, SIG_IGN);
  kestrel::PosixPlatform platform;
  const kestrel::ExitStatus status =
      kestrel::RunFix(platform, kestrel::CommandLineWords(argc, argv));
  platform.Flush();
  // The status still tells what happened to the file.
  platform.TellIfReportLost("kestrel");
  return kestrel::ExitCode(status);
}
#endif
