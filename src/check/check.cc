#include "check/check.h"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "check/dry_run.h"
#include "check/lint.h"
#include "check/report.h"
#include "fixdb/database.h"
#include "text/text.h"
#include "run/run_fix.h"

namespace kestrel {
namespace {

constexpr char16_t kUsage[] =
    u"usage: kestrel-check [--db FILE] [--json] [IMAGE ...]\n"
    u"Checks a Kestrel fix database (by default the Kestrel.ini beside this\n"
    u"program, as kestrel finds it) and shows, without writing any file, what\n"
    u"kestrel would do with each IMAGE. Exit status: 0 nothing found,\n"
    u"1 warnings only, 2 errors or a run that would fail, 3 the database or an\n"
    u"image cannot be read, 4 a wrong command line.\n";

struct Options {
  std::optional<std::u16string> database;
  bool json = false;
  bool help = false;
  std::vector<std::u16string> images;
};

// False, with the reason in `*error`, when the command line is wrong.
bool ParseArguments(const std::vector<std::u16string>& arguments, Options* options,
                    std::u16string* error) {
  bool options_end = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::u16string& word = arguments[i];
    if (options_end || word.empty() || word[0] != u'-' || word == u"-") {
      options->images.push_back(word);
    } else if (word == u"--") {
      options_end = true;
    } else if (word == u"--json") {
      options->json = true;
    } else if (word == u"--help" || word == u"-h") {
      options->help = true;
    } else if (word == u"--db") {
      if (i + 1 == arguments.size()) {
        *error = u"--db needs a FILE";
        return false;
      }
      options->database = arguments[++i];
    } else if (word.rfind(u"--db=", 0) == 0) {
      options->database = word.substr(5);
    } else {
      *error = u"unknown option " + word;
      return false;
    }
  }
  return true;
}

// The whole file through the platform, or nullopt when it cannot be read:
// a read that fails part-way must not pass for a shorter database.
std::optional<std::string> ReadWholeFile(FileSystem& files, const std::u16string& path) {
  const std::unique_ptr<File> file = files.OpenForReading(path);
  if (!file) return std::nullopt;
  std::string bytes(static_cast<size_t>(file->Size()), '\0');
  if (file->ReadAt(0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()) != bytes.size())
    return std::nullopt;
  return bytes;
}

CheckExit Check(Platform& platform, const Options& options) {
  CheckReport report;
  std::optional<std::string> bytes;
  if (options.database) {
    report.database = *options.database;
    bytes = ReadWholeFile(platform, report.database);
  } else {
    // Found as kestrel finds it, and unreadable where kestrel would refuse it.
    bool too_long = false;
    report.database = LocateFixDatabase(platform, &too_long);
    if (!too_long && !report.database.empty() && report.database.size() <= kMaxPath)
      bytes = ReadWholeFile(platform, report.database);
  }
  report.database_readable = bytes.has_value();
  ProfileFile profile;
  if (bytes) report.findings = LintDatabase(std::move(*bytes), &profile);

  for (const std::u16string& image : options.images) {
    ImageCheck& check = report.images.emplace_back();
    check.image = image;
    check.run = DryRunImage(platform, platform, image, options.database);
    if (check.run.planned) {
      // The section as the run names it; on Linux, bytes of a file name
      // that are not UTF-8 are looked up as the database reads them.
      check.lines = FindSectionLines(profile, EscapedBytesAsCp1252(check.run.plan.parts.base),
                                     static_cast<EntryNumber>(check.run.plan.count));
    }
  }
  if (options.json) {
    WriteJson(platform, report);
  } else {
    WriteText(platform, report);
  }
  return ExitStatusOf(report);
}

}  // namespace

CheckExit RunCheck(Platform& platform, const std::vector<std::u16string>& arguments) {
  Options options;
  std::u16string error;
  if (!ParseArguments(arguments, &options, &error)) {
    platform.Write(u"kestrel-check: " + error + u"\n" + kUsage);
    return kCheckUsage;
  }
  if (options.help) {
    platform.Write(kUsage);
    return kCheckClean;
  }
  // A database is read whole; running out of memory ends the check with
  // its own message, never an abort.
  try {
    return Check(platform, options);
  } catch (const std::bad_alloc&) {
    platform.Write(u"kestrel-check: out of memory\n");
    return kCheckUnreadable;
  }
}

}  // namespace kestrel
