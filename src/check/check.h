// kestrel-check: lints a fix database and shows, without writing anything,
// what `kestrel IMAGE` would do with it.
#ifndef KESTREL_CHECK_CHECK_H_
#define KESTREL_CHECK_CHECK_H_

#include <string>
#include <vector>

#include "check/report.h"
#include "platform/platform.h"

namespace kestrel {

inline constexpr char16_t kCheckProgram[] = u"kestrel-check";

// The program: `arguments` holds the program's name first. Returns the
// exit status; the report goes to platform.Write, a wrong command line to
// `errors`, so that standard output holds nothing but the report (with
// --json, one JSON document).
CheckExit RunCheck(Platform& platform, ReportSink& errors,
                   const std::vector<std::u16string>& arguments);

}  // namespace kestrel

#endif  // KESTREL_CHECK_CHECK_H_
