// kestrel-diff: the section that makes ORIGINAL into PATCHED, bound to
// ORIGINAL and verified by kestrel's own steps before it is shown.
#ifndef KESTREL_DIFF_DIFF_H_
#define KESTREL_DIFF_DIFF_H_

#include <cstdint>
#include <string>
#include <string_view>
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
  kWrittenUnreported = 5,
};
inline constexpr cli::ExitInfo<DiffExit> kDiffExits[] = {
    {DiffExit::kDone, u"done"},
    {DiffExit::kRefused, u"refused: nothing printed or written; standard error says why"},
    {DiffExit::kUnreadable, u"a file cannot be read, the database written or flushed, or the "
                            u"section printed"},
    {DiffExit::kUsage, u"a wrong command line"},
    {DiffExit::kWrittenUnreported,
     u"the database was written, but standard output could not take the line that says so "
     u"(closed or full): do not run it again"},
};

inline constexpr char16_t kDiffProgram[] = u"kestrel-diff";

// Every line kestrel-diff writes on standard error starts with its name:
// "kestrel-diff: LINE".
void Tell(ReportSink& errors, std::u16string_view line);
// A run that ends before it is done says why in one line and ends with
// kRefused, or with kUnreadable when a file cannot be read or written.
DiffExit Refuse(ReportSink& errors, std::u16string_view why);
DiffExit Unreadable(ReportSink& errors, std::u16string_view why);
// A wrong command line, told with where help is: kUsage.
DiffExit WrongUsage(ReportSink& errors, std::u16string_view complaint);

// The most entries kestrel-diff makes for one section. Making and checking a
// section holds about 1.2 KiB for each entry (its text, the lint's and the
// dry run's records of it), so this many stay within about 1.2 GiB, which
// the 32-bit release can hold beside the two files; more is refused
// (status 2, with the number) before the section is made. 16 MiB with every other
// byte changed needs 524,288.
inline constexpr uint64_t kMaxDiffEntries = 1'000'000;

// The program: `arguments` holds the program's name first. The section, or
// with --db the line that says where it went, goes to platform.Write;
// refusals and notes go to `errors`.
DiffExit RunDiff(Platform& platform, ReportSink& errors,
                 const std::vector<std::u16string>& arguments);

}  // namespace kestrel

#endif  // KESTREL_DIFF_DIFF_H_
