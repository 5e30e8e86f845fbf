// kestrel-diff: the section that makes ORIGINAL into PATCHED, bound to
// ORIGINAL and verified by kestrel's own steps before it is shown.
#ifndef KESTREL_DIFF_DIFF_H_
#define KESTREL_DIFF_DIFF_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestrel {

// Exit statuses of kestrel-diff; scripts rely on these values.
enum DiffExit : int {
  kDiffDone = 0,
  kDiffRefused = 2,     // nothing printed or written; standard error says why
  kDiffUnreadable = 3,  // a file cannot be read (or the database written)
  kDiffUsage = 4,       // the command line is wrong
};

// The program: `arguments` holds the program's name first. The section, or
// with --db the line that says where it went, goes to platform.Write;
// refusals and notes go to `errors`.
DiffExit RunDiff(Platform& platform, ReportSink& errors,
                 const std::vector<std::u16string>& arguments);

}  // namespace kestrel

#endif  // KESTREL_DIFF_DIFF_H_
