// What every program's process entry does, once: the operating system's
// platform, the words of the command line, standard error for refusals,
// and the mapping of what happened to the exit status. Each program's
// main.cc only names its program.
#ifndef KESTREL_CLI_PROGRAM_H_
#define KESTREL_CLI_PROGRAM_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kestrel::cli {

struct Program {
  std::u16string_view name;  // as its messages name it: "kestrel-check"
  // Runs the program; its report goes to the platform's standard output,
  // refusals and usage errors to `errors`. Returns the exit status.
  int (*body)(Platform& platform, ReportSink& errors,
              const std::vector<std::u16string>& arguments);
  // The status when the report could not be written: a report that did not
  // arrive must not pass for one that did. Negative: the body's status
  // stands (kestrel's, which tells what became of the file).
  int report_lost_status = -1;
  // The status when memory runs out in the body: "NAME: out of memory" is
  // said on standard error.
  int out_of_memory_status = 1;
  // Non-negative: a closed standard input, output or error is first opened
  // on the null device, so that no file the program opens can take its
  // number; this status ends the program where even that cannot be done.
  int unguarded_status = -1;
  // Non-negative: the body's status when it found the report lost and said
  // so itself, as what it had done was done all the same; it stands, and
  // the loss is not said again.
  int report_told_status = -1;
};

#ifdef _WIN32
int RunProgram(const Program& program, int argc, wchar_t** argv);
#define KESTREL_PROGRAM_MAIN(program) \
  int wmain(int argc, wchar_t** argv) { return ::kestrel::cli::RunProgram(program, argc, argv); }
#else
int RunProgram(const Program& program, int argc, char** argv);
#define KESTREL_PROGRAM_MAIN(program) \
  int main(int argc, char** argv) { return ::kestrel::cli::RunProgram(program, argc, argv); }
#endif

// A helper's body: its own run function, whose status is an enum.
template <auto kRun>
int HelperBody(Platform& platform, ReportSink& errors,
               const std::vector<std::u16string>& arguments) {
  return static_cast<int>(kRun(platform, errors, arguments));
}

}  // namespace kestrel::cli

// The process entry of a helper program (kestrel-check, kestrel-diff):
// `run(platform, errors, arguments)` does its work; a report that did not
// arrive, and memory running out, end it with `unreadable`, the status of
// a file that cannot be read or written, never with one that says done.
#define KESTREL_HELPER_MAIN(name, run, unreadable)                                       \
  namespace {                                                                            \
  constexpr ::kestrel::cli::Program kHelper{name, ::kestrel::cli::HelperBody<run>,       \
                                            static_cast<int>(unreadable),                \
                                            static_cast<int>(unreadable)};               \
  }                                                                                      \
  KESTREL_PROGRAM_MAIN(kHelper)

#endif  // KESTREL_CLI_PROGRAM_H_
