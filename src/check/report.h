// The checker's report: one line per finding for people and editors, or
// one JSON document for scripts, and the exit status that sums it up.
#ifndef KESTREL_CHECK_REPORT_H_
#define KESTREL_CHECK_REPORT_H_

#include <string>
#include <vector>

#include "check/dry_run.h"
#include "check/finding.h"
#include "check/lint.h"
#include "platform/platform.h"

namespace kestrel {

// Exit statuses of the checker; scripts rely on these values.
enum CheckExit : int {
  kCheckClean = 0,       // nothing found
  kCheckWarnings = 1,    // warnings only
  kCheckErrors = 2,      // errors, or a dry run that would not end with 0
  kCheckUnreadable = 3,  // the database or an image cannot be read
  kCheckUsage = 4,       // the command line is wrong
};

// One image's dry run, with where its section lies in the database.
struct ImageCheck {
  std::u16string image;  // as given
  DryRun run;
  SectionLines lines;
};

// Everything one invocation found.
struct CheckReport {
  std::u16string database;  // as given, or where the run looks for it
  bool database_readable = true;
  std::vector<Finding> findings;
  std::vector<ImageCheck> images;
};

CheckExit ExitStatusOf(const CheckReport& report);

// FILE:LINE: severity code: message, one per line.
void WriteText(ReportSink& out, const CheckReport& report);
void WriteJson(ReportSink& out, const CheckReport& report);

}  // namespace kestrel

#endif  // KESTREL_CHECK_REPORT_H_
