// Process entry of kestrel-check.
#include "check/check.h"
#include "cli/program.h"

namespace {

int Body(kestrel::Platform& platform, kestrel::ReportSink& errors,
         const std::vector<std::u16string>& arguments) {
  return static_cast<int>(kestrel::RunCheck(platform, errors, arguments));
}

// Files are only ever opened read-only here: with standard output closed,
// one may take its number, and the report then fails to arrive, which is
// said, rather than landing anywhere; a report that did not arrive cannot
// be taken for a clean check.
constexpr kestrel::cli::Program kCheck{
    kestrel::kCheckProgram, Body, static_cast<int>(kestrel::CheckExit::kUnreadable),
    static_cast<int>(kestrel::CheckExit::kUnreadable)};

}  // namespace

KESTREL_PROGRAM_MAIN(kCheck)
