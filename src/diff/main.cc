// Process entry of kestrel-diff.
#include "cli/program.h"
#include "diff/diff.h"

namespace {

int Body(kestrel::Platform& platform, kestrel::ReportSink& errors,
         const std::vector<std::u16string>& arguments) {
  return static_cast<int>(kestrel::RunDiff(platform, errors, arguments));
}

// A section that did not arrive cannot be taken for one shown; a --db run
// goes on to the end rather than stopping half-way.
constexpr kestrel::cli::Program kDiff{
    kestrel::kDiffProgram, Body, static_cast<int>(kestrel::DiffExit::kUnreadable),
    static_cast<int>(kestrel::DiffExit::kUnreadable)};

}  // namespace

KESTREL_PROGRAM_MAIN(kDiff)
