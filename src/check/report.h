// The checker's report: one line per finding for people and editors, or
// one JSON document for scripts, and the exit status that sums it up.
#ifndef KESTREL_CHECK_REPORT_H_
#define KESTREL_CHECK_REPORT_H_

#include <optional>
#include <string>
#include <vector>

#include "check/dry_run.h"
#include "check/finding.h"
#include "check/image_findings.h"
#include "check/lint.h"
#include "check/near_names.h"
#include "cli/command_line.h"
#include "platform/platform.h"

namespace kestrel {

// Exit statuses of the checker; scripts rely on these values. The usage
// lists them from the table.
enum class CheckExit : int {
  kClean = 0,
  kWarnings = 1,
  kErrors = 2,
  kUnreadable = 3,
  kUsage = 4,
};
inline constexpr cli::ExitInfo<CheckExit> kCheckExits[] = {
    {CheckExit::kClean, u"nothing found"},
    {CheckExit::kWarnings, u"warnings only"},
    {CheckExit::kErrors, u"errors, or a run that would not end with status 0"},
    {CheckExit::kUnreadable, u"the database or an image cannot be read"},
    {CheckExit::kUsage, u"a wrong command line"},
};

// Why a run finds no fixes for an image (status 101): what it looks up
// where, and what the database holds instead.
struct Lookup {
  std::u16string section;   // as the run looks it up
  std::u16string database;  // the path the run reads
  bool beside_executable = false;  // found as kestrel finds it, not given
  std::optional<std::u16string> link;  // where `database` leads, when a link
  bool exists = false;      // something is there (where a link leads)
  bool readable = false;    // and it was read
  std::optional<size_t> header_line;  // the section's, when it is there
  std::optional<size_t> count_line;   // its Count's, when it has one
  std::u16string count;               // that Count as written
  int32_t count_value = 0;            // and as a run reads it
  std::vector<NearName> nearest;      // when there is no such section
};

// One image's dry run, with where its section lies in the database.
struct ImageCheck {
  std::u16string image;  // as given
  DryRun run;
  SectionLines lines;
  std::vector<ImageFinding> findings;
  std::optional<Lookup> lookup;  // with status 101
};

// Everything one invocation found.
struct CheckReport {
  std::u16string database;  // as given, or where the run looks for it
  // The file findings name: `database`, or, for the one found beside the
  // executable through a link, the file the link leads to: the one to edit.
  std::u16string file;
  bool database_readable = true;
  DatabaseSize size;  // what the database holds, once read
  std::vector<Finding> findings;
  std::vector<ImageCheck> images;
};

CheckExit ExitStatusOf(const CheckReport& report);

// FILE:LINE: severity code: message, one per line.
void WriteText(ReportSink& out, const CheckReport& report);
void WriteJson(ReportSink& out, const CheckReport& report);

}  // namespace kestrel

#endif  // KESTREL_CHECK_REPORT_H_
