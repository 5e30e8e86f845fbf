// Process entry of kestrel-diff. A section that did not arrive cannot be
// taken for one shown; a --db run goes on to the end rather than stopping
// half-way when its reader goes away, and one that wrote the database says
// so with its own status rather than one a script would retry on.
#include "cli/program.h"
#include "diff/diff.h"

namespace {
constexpr kestrel::cli::Program kDiff{
    .name = kestrel::kDiffProgram,
    .body = kestrel::cli::HelperBody<kestrel::RunDiff>,
    .report_lost_status = static_cast<int>(kestrel::DiffExit::kUnreadable),
    .out_of_memory_status = static_cast<int>(kestrel::DiffExit::kUnreadable),
    .report_told_status = static_cast<int>(kestrel::DiffExit::kWrittenUnreported),
};
}  // namespace

KESTREL_PROGRAM_MAIN(kDiff)
