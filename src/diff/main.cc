// Process entry of kestrel-diff. A section that did not arrive cannot be
// taken for one shown; a --db run goes on to the end rather than stopping
// half-way when its reader goes away.
#include "cli/program.h"
#include "diff/diff.h"

KESTREL_HELPER_MAIN(kestrel::kDiffProgram, kestrel::RunDiff, kestrel::DiffExit::kUnreadable)
