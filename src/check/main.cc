// Process entry of kestrel-check. Files are only ever opened read-only
// here: with standard output closed, one may take its number, and the
// report then fails to arrive, which is said rather than passed off as a
// clean check.
#include "check/check.h"
#include "cli/program.h"

KESTREL_HELPER_MAIN(kestrel::kCheckProgram, kestrel::RunCheck, kestrel::CheckExit::kUnreadable)
