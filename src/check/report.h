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
#include "check/json.h"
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
  // A database beside the image that is not the one read: a copy saved in
  // the wrong place, most likely.
  std::optional<std::u16string> beside_image;
};

// One image's dry run, with where its section lies in the database.
struct ImageCheck {
  std::u16string image;  // as given
  DryRun run;
  SectionLines lines;
  std::vector<ImageFinding> findings;
  std::optional<Lookup> lookup;  // with status 101
  // The database's first error in the section the image uses, when one
  // was looked for (the advice form): what to mend comes before the run.
  std::optional<Finding> database_error;
};

// The report, written as the check goes, so that it is never held whole:
// the database's findings one by one as the lint finds them, then each
// image's check, then (for scripts) the totals. It keeps only the totals
// that make the exit status. In the JSON form the database's size follows
// its findings, being known only after them; the advice form says for each
// image, in one line, what to do next, and nothing else.
class ReportWriter {
 public:
  enum class Form { kText, kJson, kAdvice };
  ReportWriter(ReportSink& out, Form form);
  // `database` as given, or where the run looks for it; `file` the one
  // findings name (where a link found beside the executable leads: the file
  // to edit); whether it was read.
  // `why_unreadable`: the system's reason when the database was not read.
  void Begin(const std::u16string& database, const std::u16string& file, bool readable,
             const std::u16string& why_unreadable = {});
  // A finding of the database's, in line order.
  void Add(const Finding& finding);
  // After the database's findings: what it holds, and whether images follow.
  void EndDatabase(const DatabaseSize& size, bool images_follow);
  // One image's check.
  void Add(const ImageCheck& check);
  // Ends the report; the exit status that sums it up.
  CheckExit Finish();

 private:
  ReportSink& out_;
  Form form_;
  std::optional<JsonWriter> json_;
  std::u16string database_, file_;
  bool readable_ = true;
  uint64_t findings_ = 0;
  bool image_unreadable_ = false, run_failed_ = false;
  size_t counts_[3] = {};  // by Severity
};

}  // namespace kestrel

#endif  // KESTREL_CHECK_REPORT_H_
