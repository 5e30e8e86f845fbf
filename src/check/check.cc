#include "check/check.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "build_config.h"
#include "check/dry_run.h"
#include "check/image_findings.h"
#include "check/lint.h"
#include "check/near_names.h"
#include "check/report.h"
#include "fixdb/database.h"
#include "run/run_fix.h"
#include "text/text.h"

namespace kestrel {
namespace {

constexpr char16_t kUsage[] =
    u"usage: kestrel-check [--db FILE] [--json] [IMAGE ...]\n"
    u"       kestrel-check --help | --version\n"
    u"Checks a Kestrel fix database (by default the Kestrel.ini beside this\n"
    u"program, as kestrel finds it) and shows, without writing any file, what\n"
    u"kestrel would do with each IMAGE, and why a run would end with status\n"
    u"101. Exit status: 0 nothing found, 1 warnings only, 2 errors or a run\n"
    u"that would fail, 3 the database or an image cannot be read, 4 a wrong\n"
    u"command line.\n";

// How many of the nearest section names a lookup that failed shows.
constexpr size_t kNearestShown = 3;

struct Options {
  std::optional<std::u16string> database;
  bool json = false;
  bool help = false;
  bool version = false;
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
    } else if (word == u"--version") {
      options->version = true;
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

// What a run that ends with status 101 looked up, where, and what the
// database holds instead.
Lookup ExplainNoFixes(Platform& platform, const ProfileFile& profile, bool database_readable,
                      const ImageCheck& check, bool beside_executable) {
  Lookup lookup;
  lookup.section = EscapedBytesAsCp1252(check.run.plan.parts.base);
  lookup.database = check.run.plan.database;
  lookup.beside_executable = beside_executable;
  lookup.link = platform.LinkTarget(lookup.database);
  lookup.exists = platform.Exists(lookup.link.value_or(lookup.database));
  lookup.readable = database_readable;
  if (!lookup.readable) return lookup;
  lookup.header_line = check.lines.header;
  lookup.count_line = check.lines.LineOf(KeyName::Kind::kCount);
  if (!lookup.header_line) {
    lookup.nearest = NearestSections(profile, lookup.section, kNearestShown);
  } else if (lookup.count_line) {
    lookup.count = profile.Find(lookup.section, kCountKey).value_or(u"");
    lookup.count_value = static_cast<int32_t>(ProfileIntValue(lookup.count, -1));
  }
  return lookup;
}

CheckExit Check(Platform& platform, const Options& options) {
  std::u16string database, file;
  // The database is read in place (mapped where the platform can), never
  // copied; a view that fails part-way is no shorter database.
  std::shared_ptr<FileView> bytes;
  if (options.database) {
    database = *options.database;
    file = database;
    bytes = platform.ViewFile(database);
  } else {
    // Found as kestrel finds it, and unreadable where kestrel would refuse it.
    bool too_long = false;
    database = LocateFixDatabase(platform, &too_long);
    // Installed, it is a link to the file people edit, which findings name.
    file = platform.LinkTarget(database).value_or(database);
    if (!too_long && !database.empty() && database.size() <= kMaxPath)
      bytes = platform.ViewFile(database);
  }
  const bool readable = bytes != nullptr;
  ReportWriter report(platform, options.json);
  report.Begin(database, file, readable);
  ProfileFile profile;
  if (bytes) {
    const std::string_view view = bytes->bytes();
    LintDatabase(view, std::move(bytes), &profile, [&](const Finding& f) { report.Add(f); });
  }

  for (const std::u16string& image : options.images) {
    ImageCheck check;
    check.image = image;
    // What a run prints is part of the JSON report only.
    check.run = DryRunImage(platform, platform, image, options.database, /*examine=*/true,
                            /*keep_report=*/options.json);
    const bool no_fixes = check.run.status == ExitStatus::kNoFixInformation;
    if (check.run.planned || no_fixes) {
      // The section as the run names it; on Linux, bytes of a file name
      // that are not UTF-8 are looked up as the database reads them.
      check.lines = FindSectionLines(profile, EscapedBytesAsCp1252(check.run.plan.parts.base),
                                     static_cast<EntryNumber>(std::max(check.run.plan.count, 0)));
    }
    check.findings = FindImageFindings(check.run);
    if (no_fixes) {
      check.lookup = ExplainNoFixes(platform, profile, readable, check, !options.database);
    }
    report.Add(check);
  }
  return report.Finish();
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
  if (options.version) {
    platform.Write(u"kestrel-check " KESTREL_VERSION "\n");
    return kCheckClean;
  }
  // Running out of memory ends the check with its own message, never an
  // abort.
  try {
    return Check(platform, options);
  } catch (const std::bad_alloc&) {
    platform.Write(u"kestrel-check: out of memory\n");
    return kCheckUnreadable;
  }
}

}  // namespace kestrel
