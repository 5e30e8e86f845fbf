// Process entry of kestrel-check.
#include "check/check.h"

#ifdef _WIN32
#include "platform/platform_win32.h"

int wmain(int argc, wchar_t** argv) {
  kestrel::Win32Platform platform;
  const kestrel::CheckExit status =
      kestrel::RunCheck(platform, kestrel::CommandLineWords(argc, argv));
  platform.Flush();
  // A report that did not arrive cannot be taken for a clean check.
  return platform.TellIfReportLost(u"kestrel-check") ? kestrel::kCheckUnreadable : status;
}

#else
#include <signal.h>

#include "platform/platform_posix.h"

int main(int argc, char** argv) {
  // Files are only ever opened read-only here: with standard output closed,
  // one may take its number, and the report then fails to arrive, which is
  // said, rather than landing anywhere.
  ::signal(SIGPIPE, SIG_IGN);
  kestrel::PosixPlatform platform;
  const kestrel::CheckExit status =
      kestrel::RunCheck(platform, kestrel::CommandLineWords(argc, argv));
  platform.Flush();
  // A report that did not arrive cannot be taken for a clean check.
  return platform.TellIfReportLost("kestrel-check") ? kestrel::kCheckUnreadable : status;
}
#endif
