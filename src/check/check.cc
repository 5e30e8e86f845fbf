#include "check/check.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "check/advice.h"
#include "check/dry_run.h"
#include "check/text_format.h"
#include "check/image_findings.h"
#include "check/lint.h"
#include "check/near_names.h"
#include "check/report.h"
#include "cli/command_line.h"
#include "fixdb/database.h"
#include "run/path_parts.h"
#include "run/steps.h"
#include "text/text.h"

namespace kestrel {
namespace {

constexpr cli::KnownOption kOptions[] = {
    {u"--db", u"FILE"}, {u"--json", u""}, {u"--advice", u""}};
enum : size_t { kDatabaseOption, kJsonOption, kAdviceOption };

std::u16string UsageText() {
  return std::u16string(
             u"Usage: kestrel-check [--db FILE] [--json | --advice] [IMAGE ...]\n"
             u"       kestrel-check --help | --version\n"
             u"Checks a Kestrel fix database (by default the Kestrel.ini beside this\n"
             u"program, as kestrel finds it) and shows, without writing any file, what\n"
             u"kestrel would do with each IMAGE, and why a run would end with status\n"
             u"101.\n"
             u"  --db FILE  check FILE instead\n"
             u"  --json     one JSON document on standard output instead of lines\n"
             u"  --advice   for each IMAGE, in turn, only one line: what to do next\n"
             u"\n") +
         cli::ExitStatusLines(kCheckExits);
}

// How many of the nearest section names a lookup that failed shows.
constexpr size_t kNearestShown = 3;

struct Options {
  std::optional<std::u16string> database;
  bool json = false;
  bool advice = false;
  std::vector<std::u16string> images;
};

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

// A database beside the image that a run does not read.
std::optional<std::u16string> DatabaseBesideImage(Platform& platform, const ImageCheck& check) {
  const PathParts& parts = check.run.plan.parts;
  const std::u16string beside = parts.drive + parts.directory + kDatabaseName;
  if (!platform.Exists(beside) || platform.SameFile(beside, check.run.plan.database))
    return std::nullopt;
  return platform.FullPath(beside).value_or(beside);
}

// The section each image's run reads, as the lint reads the database: for
// the advice form, which gives the first error found in it.
std::vector<SectionLines> ImageSections(std::string_view bytes, const ProfileFile::Passed& passed,
                                        const std::vector<std::u16string>& images) {
  const ProfileFile profile = ProfileFile::FromView(bytes, nullptr, passed);
  std::vector<SectionLines> sections;
  for (const std::u16string& image : images) {
    const auto parts = SplitPath(image);
    sections.push_back(parts ? FindSectionLines(profile, EscapedBytesAsCp1252(parts->base), 0)
                             : SectionLines{});
  }
  return sections;
}

CheckExit Check(Platform& platform, const Options& options) {
  std::u16string database, file;
  // The database is read in place (mapped where the platform can), never
  // copied; a view that fails part-way is no shorter database.
  std::shared_ptr<FileView> bytes;
  // Why not, in the system's words, for the one line that says it.
  std::u16string unreadable_because;
  if (options.database) {
    database = *options.database;
    file = database;
    bytes = platform.ViewFile(database);
    if (!bytes) unreadable_because = platform.LastError();
  } else {
    // Found as kestrel finds it, and unreadable where kestrel would refuse it.
    bool too_long = false;
    database = LocateFixDatabase(platform, &too_long);
    // Installed, it is a link to the file people edit, which findings name.
    file = platform.LinkTarget(database).value_or(database);
    if (too_long || database.empty() || database.size() > kMaxPath) {
      unreadable_because = u"the path of the program's folder is too long";
    } else {
      bytes = platform.ViewFile(database);
      if (!bytes) unreadable_because = platform.LastError();
    }
  }
  const bool readable = bytes != nullptr;
  ReportWriter report(platform, options.json     ? ReportWriter::Form::kJson
                                 : options.advice ? ReportWriter::Form::kAdvice
                                                  : ReportWriter::Form::kText);
  report.Begin(database, file, readable, unreadable_because);
  ProfileFile profile;
  DatabaseSize size;
  // Only the first error of each image's section is kept, however many the
  // database holds.
  std::vector<SectionLines> sections;
  std::vector<std::optional<Finding>> first_errors(options.images.size());
  if (bytes) {
    const std::string_view view = bytes->bytes();
    // Every look at the database lets go of the pages it has passed: what
    // stays in memory is the stretch being read and what the findings
    // need, not the file.
    FileView* const file_view = bytes.get();
    const ProfileFile::Passed passed = [file_view](size_t begin, size_t end) {
      file_view->Release(begin, end);
    };
    if (options.advice) sections = ImageSections(view, passed, options.images);
    LintDatabase(
        view, std::move(bytes), &profile,
        [&](const Finding& f) {
          report.Add(f);
          if (SeverityOf(f.code) != Severity::kError) return;
          for (size_t i = 0; i < sections.size(); ++i)
            if (!first_errors[i] && sections[i].Holds(f.line)) first_errors[i] = f;
        },
        &size, passed);
  }
  report.EndDatabase(size, !options.images.empty());

  for (size_t i = 0; i < options.images.size(); ++i) {
    const std::u16string& image = options.images[i];
    ImageCheck check;
    check.database_error = std::move(first_errors[i]);
    check.image = image;
    // What a run prints is part of the JSON report only.
    check.run = DryRunImage(platform, platform, image, options.database, /*examine=*/true,
                            /*keep_report=*/options.json);
    const bool no_fixes = check.run.status == ExitStatus::kNoFixInformation;
    if (check.run.planned || no_fixes) {
      // The section as the run names it; on Linux, bytes of a file name
      // that are not UTF-8 are looked up as the database reads them. The
      // report names the lines of the entries the run reached and of the
      // first it did not.
      const auto count = static_cast<EntryNumber>(std::max(check.run.plan.count, 0));
      const EntryNumber reached = check.run.entries.empty() ? 0 : check.run.entries.back().number;
      check.lines = FindSectionLines(profile, EscapedBytesAsCp1252(check.run.plan.parts.base),
                                     std::min(count, reached + 1));
    }
    check.findings = FindImageFindings(check.run);
    if (no_fixes) {
      check.lookup = ExplainNoFixes(platform, profile, readable, check, !options.database);
      check.lookup->beside_image = DatabaseBesideImage(platform, check);
    }
    report.Add(check);
  }
  return report.Finish();
}

}  // namespace

CheckExit RunCheck(Platform& platform, ReportSink& errors,
                   const std::vector<std::u16string>& arguments) {
  cli::CommandLine line;
  switch (cli::StartCommandLine(kCheckProgram, UsageText(), arguments, kOptions, platform, errors,
                                &line)) {
    case cli::Start::kGoOn: break;
    case cli::Start::kAnswered: return CheckExit::kClean;
    case cli::Start::kWrong: return CheckExit::kUsage;
  }
  Options options;
  for (const cli::ParsedOption& option : line.options) {
    if (option.which == kDatabaseOption) options.database = option.value;
    if (option.which == kJsonOption) options.json = true;
    if (option.which == kAdviceOption) options.advice = true;
  }
  if (options.advice && line.operands.empty()) {
    cli::TellUsageError(errors, kCheckProgram, u"--advice is advice on each IMAGE: give one");
    return CheckExit::kUsage;
  }
  if (options.json && options.advice) {
    cli::TellUsageError(errors, kCheckProgram, u"--json and --advice are two forms of the report: "
                                               u"give one");
    return CheckExit::kUsage;
  }
  options.images = std::move(line.operands);
  return Check(platform, options);
}

}  // namespace kestrel
