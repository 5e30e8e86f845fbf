// The answers to a request for help or for the version, which stand where
// the input path would.
#ifndef KESTREL_KESTREL_USAGE_H_
#define KESTREL_KESTREL_USAGE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "run/exit_status.h"

namespace kestrel {

// When the first argument is exactly --help, -h, -?, /? or --version and
// no file of that name exists, writes the usage or the version and returns
// the exit status; otherwise nullopt, and the argument is the input path.
std::optional<ExitStatus> AnswerInfoRequest(FileSystem& files, ReportSink& report,
                                            const std::vector<std::u16string>& arguments);

// The usage, naming `database` as the database this executable reads
// (empty when its path cannot be had).
std::u16string UsageText(std::u16string_view database);

// "kestrel VERSION".
std::u16string VersionText();

}  // namespace kestrel

#endif  // KESTREL_KESTREL_USAGE_H_
