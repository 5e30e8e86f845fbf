// Process entry of kestrel.
#include "cli/program.h"
#include "kestrel/run_fix.h"

namespace {

int Body(kestrel::Platform& platform, kestrel::ReportSink& /*errors*/,
         const std::vector<std::u16string>& arguments) {
  return kestrel::ExitCode(kestrel::RunFix(platform, arguments));
}

// The status always tells what happened to the file, a lost report
// included. Started with standard input, output or error closed, the copy
// would be opened as one of them and the report written into the image:
// without even the null device to stand in, no copy is made.
constexpr kestrel::cli::Program kKestrel{
    u"kestrel", Body, /*report_lost_status=*/-1,
    kestrel::ExitCode(kestrel::ExitStatus::kOutOfMemory),
    kestrel::ExitCode(kestrel::ExitStatus::kCannotCopy)};

}  // namespace

KESTREL_PROGRAM_MAIN(kKestrel)
