#include "kestrel/usage.h"

#include <string>

#include "build_config.h"
#include "cli/command_line.h"
#include "fixdb/database.h"
#include "text/text.h"

namespace kestrel {
namespace {

#ifdef _WIN32
constexpr char16_t kProgram[] = u"Kestrel.exe";
constexpr char16_t kGuide[] =
    u"Writing fixes: database.txt and README.txt beside Kestrel.exe.\n";
#else
constexpr char16_t kProgram[] = u"kestrel";
constexpr char16_t kGuide[] =
    u"Writing fixes: kestrel(1), and database.md in the documentation\n"
    u"(/usr/share/doc/kestrel/ from the Debian package).\n";
#endif

bool IsHelp(std::u16string_view word) {
  return word == u"--help" || word == u"-h" || word == u"-?" || word == u"/?";
}

}  // namespace

std::u16string UsageText(std::u16string_view database) {
  std::u16string text = u"Usage: ";
  text += kProgram;
  text += u" [FILE]\n       ";
  text += kProgram;
  text +=
      u" --help | --version\n"
      u"Copies FILE to NAME_Fixed.EXT beside it and applies the fixes the\n"
      u"database lists for FILE's base name, each only after checking the\n"
      u"bytes it replaces. FILE is never changed. Without FILE it asks for\n"
      u"the path.\n"
      u"\n"
      u"Database: Kestrel.ini in the directory of the real executable";
  if (!database.empty()) {
    text += u", here\n  ";
    text += database;
  }
  text += u"\n\n";
  // Kept in step with the exit status tables of README.md, the man page and
  // the Windows README.txt; the end-to-end tests compare them.
  std::vector<cli::StatusMeaning> statuses;
  for (const ExitStatusInfo& info : kExitStatuses)
    statuses.push_back({ExitCode(info.status), info.meaning});
  text += cli::ExitStatusLines(statuses);
  text += u"\n";
  text += kGuide;
  return text;
}

std::u16string VersionText() { return u"kestrel " KESTREL_VERSION "\n"; }

std::optional<ExitStatus> AnswerInfoRequest(FileSystem& files, ReportSink& report,
                                            const std::vector<std::u16string>& arguments) {
  if (arguments.size() < 2) return std::nullopt;
  const std::u16string& word = arguments[1];
  const bool version = word == u"--version";
  if (!version && !IsHelp(word)) return std::nullopt;
  // A file may be called that; then it is the input.
  if (files.Exists(word)) return std::nullopt;
  if (version) {
    report.Write(VersionText());
  } else {
    bool cut = false;
    report.Write(UsageText(LocateFixDatabase(files, &cut)));
  }
  return ExitStatus::kOk;
}

}  // namespace kestrel
