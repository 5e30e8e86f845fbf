// Process entry of kestrel-diff.
#include "diff/diff.h"

#ifdef _WIN32
#include "platform/platform_win32.h"

int wmain(int argc, wchar_t** argv) {
  kestrel::Win32Platform platform;
  kestrel::Win32StandardError errors;
  const kestrel::DiffExit status =
      kestrel::RunDiff(platform, errors, kestrel::CommandLineWords(argc, argv));
  platform.Flush();
  // A section that did not arrive cannot be taken for one shown.
  return platform.TellIfReportLost(u"kestrel-diff") ? kestrel::kDiffUnreadable : status;
}

#else
#include <signal.h>

#include "platform/platform_posix.h"

int main(int argc, char** argv) {
  // A reader that goes away is said to have lost the section, and a --db
  // run goes on to the end rather than stopping half-way.
  ::signal(SIGPIPE, SIG_IGN);
  kestrel::PosixPlatform platform;
  kestrel::PosixStandardError errors;
  const kestrel::DiffExit status =
      kestrel::RunDiff(platform, errors, kestrel::CommandLineWords(argc, argv));
  platform.Flush();
  // A section that did not arrive cannot be taken for one shown.
  return platform.TellIfReportLost("kestrel-diff") ? kestrel::kDiffUnreadable : status;
}
#endif
