#include "cli/program.h"

#include <new>

#include "text/text.h"

#ifdef _WIN32
#include "publish/platform_win32.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "publish/platform_posix.h"
#endif

namespace kestrel::cli {
namespace {

template <typename OsPlatform, typename OsStandardError>
int Run(const Program& program, OsPlatform& platform, OsStandardError& errors,
        const std::vector<std::u16string>& arguments) {
  int status;
  try {
    status = program.body(platform, errors, arguments);
  } catch (const std::bad_alloc&) {
    errors.Write(std::u16string(program.name) + u": out of memory\n");
    status = program.out_of_memory_status;
  }
  platform.Flush();
  if (program.report_told_status >= 0 && status == program.report_told_status) return status;
  // Said whatever the status: it still tells what happened to the files.
#ifdef _WIN32
  const bool lost = platform.TellIfReportLost(program.name);
#else
  const bool lost = platform.TellIfReportLost(EncodeUtf8(program.name));
#endif
  return lost && program.report_lost_status >= 0 ? program.report_lost_status : status;
}

}  // namespace

#ifdef _WIN32

int RunProgram(const Program& program, int argc, wchar_t** argv) {
  Win32Platform platform;
  Win32StandardError errors;
  return Run(program, platform, errors, CommandLineWords(argc, argv));
}

#else

int RunProgram(const Program& program, int argc, char** argv) {
  if (program.unguarded_status >= 0) {
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd)
        return program.unguarded_status;
    }
  }
  // A reader that goes away must not end a program half-way through what
  // it writes to disk; the lost report is said instead.
  ::signal(SIGPIPE, SIG_IGN);
  PosixPlatform platform;
  PosixStandardError errors;
  return Run(program, platform, errors, CommandLineWords(argc, argv));
}

#endif

}  // namespace kestrel::cli
