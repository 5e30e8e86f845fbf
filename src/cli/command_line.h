// The command-line convention of kestrel-check and kestrel-diff, the one
// GNU programs share: options before, between or after the operands,
// "--VALUE" or "--OPTION=VALUE", "--" to end them, --help and --version,
// and a wrong command line told in one line and a pointer to --help on
// standard error. kestrel itself keeps its own, older convention.
#ifndef KESTREL_CLI_COMMAND_LINE_H_
#define KESTREL_CLI_COMMAND_LINE_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kestrel::cli {

// One long option a program takes.
struct KnownOption {
  std::u16string_view name;      // "--db"
  std::u16string_view argument;  // "FILE" when it takes a value; empty when not
};

struct ParsedOption {
  size_t which = 0;      // its index among the known options
  std::u16string value;  // with an argument
};

struct CommandLine {
  bool help = false;     // --help, -h; on Windows also /? and -?
  bool version = false;  // --version
  std::vector<ParsedOption> options;  // in the order given
  std::vector<std::u16string> operands;
};

// Parses `arguments`, the program's name first. nullopt when the line is
// well formed, else what is wrong with it, in GNU's words:
// "unrecognized option '--frob'", "option '--db' requires an argument",
// "option '--json' doesn't allow an argument", "invalid option -- 'x'".
std::optional<std::u16string> ParseCommandLine(const std::vector<std::u16string>& arguments,
                                               std::span<const KnownOption> known,
                                               CommandLine* line);

// What a helper does with its command line before its own work.
enum class Start {
  kGoOn,      // `line` holds the options and operands
  kAnswered,  // --help or --version was answered on `out`: status 0
  kWrong,     // what is wrong was told on `errors`: the usage status
};
// Parses `arguments` (ParseCommandLine), answers --help with `usage` and
// --version with "PROGRAM VERSION" on `out`, and tells a wrong line on
// `errors` (TellUsageError).
Start StartCommandLine(std::u16string_view program, std::u16string_view usage,
                       const std::vector<std::u16string>& arguments,
                       std::span<const KnownOption> known, ReportSink& out, ReportSink& errors,
                       CommandLine* line);

// The operating system's reason for a failed call on a file, to follow
// the file's name: ": No such file or directory"; empty when it gave none.
std::u16string OsReason(std::u16string_view reason);

// Writes "PROGRAM: COMPLAINT" and "Try 'PROGRAM --help' for more
// information." to `errors`.
void TellUsageError(ReportSink& errors, std::u16string_view program,
                    std::u16string_view complaint);

// An exit status and what it tells, as a usage lists it.
struct StatusMeaning {
  int code = 0;
  std::u16string_view meaning;
};

// "Exit status:" and a line per status, its number right-aligned.
std::u16string ExitStatusLines(std::span<const StatusMeaning> statuses);

// A program's exit statuses, one table per program, from which its usage
// lists them.
template <typename Status>
struct ExitInfo {
  Status status;
  std::u16string_view meaning;
};
template <typename Status, size_t N>
std::u16string ExitStatusLines(const ExitInfo<Status> (&table)[N]) {
  std::vector<StatusMeaning> lines;
  for (const ExitInfo<Status>& info : table)
    lines.push_back({static_cast<int>(info.status), info.meaning});
  return ExitStatusLines(std::span<const StatusMeaning>(lines));
}

}  // namespace kestrel::cli

#endif  // KESTREL_CLI_COMMAND_LINE_H_
