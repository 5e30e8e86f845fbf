// kestrel-diff: the section that makes ORIGINAL into PATCHED, bound to
// ORIGINAL and verified by kestrel's own steps before it is shown.
#ifndef KESTREL_DIFF_DIFF_H_
#define KESTREL_DIFF_DIFF_H_

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "platform/platform.h"

namespace kestrel {

// Exit statuses of kestrel-diff; scripts rely on these values. The usage
// lists them from the table.
enum class DiffExit : int {
  kDone = 0,
  kRefused = 2,
  kUnreadable = 3,
  kUsage = 4,
};
inline constexpr cli::ExitInfo<DiffExit> kDiffExits[] = {
    {DiffExit::kDone, u"done"},
    {DiffExit::kRefused, u"refused: nothing printed or written; standard error says why"},
    {DiffExit::kUnreadable, u"a file cannot be read, or the database written"},
    {DiffExit::kUsage, u"a wrong command line"},
};

inline constexpr char16_t kDiffProgram[] = u"kestrel-diff";

// The program: `arguments` holds the program's name first. The section, or
// with --db the line that says where it went, goes to platform.Write;
// refusals and notes go to `errors`.
DiffExit RunDiff(Platform& platform, ReportSink& errors,
                 const std::vector<std::u16string>& arguments);

}  // namespace kestrel

#endif  // KESTREL_DIFF_DIFF_H_
