#include "diff/diff.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "check/lint.h"
#include "check/text_format.h"
#include "cli/command_line.h"
#include "diff/entries.h"
#include "diff/make_section.h"
#include "diff/port.h"
#include "diff/publish.h"
#include "diff/relocation_choice.h"
#include "diff/section_rules.h"
#include "diff/section_text.h"
#include "diff/verify.h"
#include "fixdb/database.h"
#include "image/image_map.h"
#include "image/pe_integrity.h"
#include "profile/profile.h"
#include "run/path_parts.h"
#include "run/steps.h"
#include "text/text.h"

namespace kestrel {
namespace {

constexpr cli::KnownOption kOptions[] = {
    {u"--section", u"NAME"}, {u"--memo", u"TEXT"},    {u"--db", u"FILE"},
    {u"--allow-headers", u""}, {u"--replace", u""}, {u"--port", u""},
    {u"--from", u"DB"},      {u"--split-links", u""}, {u"--relocations", u"WHAT"}};
enum : size_t {
  kSectionOption,
  kMemoOption,
  kDatabaseOption,
  kAllowHeadersOption,
  kReplaceOption,
  kPortOption,
  kFromOption,
  kSplitLinksOption,
  kRelocationsOption
};

std::u16string UsageText() {
  return std::u16string(
             u"Usage: kestrel-diff [--section NAME] [--memo TEXT]\n"
             u"                    [--db FILE [--replace] [--split-links]]\n"
             u"                    [--allow-headers] [--relocations=WHAT] ORIGINAL PATCHED\n"
             u"       kestrel-diff --port [--from DB] [--section NAME] [--memo TEXT]\n"
             u"                    [--db FILE [--replace] [--split-links]]\n"
             u"                    [--allow-headers] [--relocations=WHAT] OLD NEW\n"
             u"       kestrel-diff --help | --version\n"
             u"Prints the Kestrel section that makes ORIGINAL into PATCHED (the same file\n"
             u"with bytes changed in place), bound to ORIGINAL by its Size and SHA256. It\n"
             u"is shown only once kestrel's own steps, run on ORIGINAL with it, give\n"
             u"PATCHED byte for byte. With --port, the section that makes the fixes of\n"
             u"OLD's section, a build before, to NEW, each placed by the bytes around it;\n"
             u"it is bound to NEW and checked on NEW the same way.\n"
             u"  --section NAME   the section's name (default: the base name of ORIGINAL,\n"
             u"                   or of NEW, as kestrel looks it up)\n"
             u"  --memo TEXT      every entry's memo (default: what changes where, or\n"
             u"                   the memo of OLD's entry)\n"
             u"  --db FILE        add the section to the database FILE (made if missing)\n"
             u"                   instead of printing it; a read-only FILE is refused\n"
             u"  --replace        with --db: put it in place of FILE's section of its name\n"
             u"  --split-links    let --db replace a FILE that has other names (hard\n"
             u"                   links): FILE gets the section, they keep the old text\n"
             u"  --port           make NEW's section from the one that fixes OLD\n"
             u"  --from DB        with --port: the database of OLD's section (default: the\n"
             u"                   one kestrel OLD reads)\n"
             u"  --allow-headers  let a change touch the PE CheckSum or certificate table\n"
             u"  --relocations=WHAT  for changes the loader rewrites when it moves the\n"
             u"                   image: keep (New is an address to move with it) or\n"
             u"                   neutralize (the section turns those relocations off)\n"
             u"\n") +
         cli::ExitStatusLines(kDiffExits);
}

// A run reads Count as a signed 32-bit number; kestrel-diff's own ceiling
// is far below it.
static_assert(kMaxDiffEntries <= std::numeric_limits<decltype(RunPlan::count)>::max());

struct Options {
  std::optional<std::u16string> section, memo, database, from;
  bool allow_headers = false, port = false, replace = false, split_links = false;
  RelocationChoice relocations = RelocationChoice::kUnset;
  std::vector<std::u16string> files;
};

// What is wrong with the command line's options and operands; nullopt
// when nothing is.
std::optional<std::u16string> ReadOptions(cli::CommandLine line, Options* options) {
  for (cli::ParsedOption& option : line.options) {
    switch (option.which) {
      case kSectionOption: options->section = std::move(option.value); break;
      case kMemoOption: options->memo = std::move(option.value); break;
      case kDatabaseOption: options->database = std::move(option.value); break;
      case kAllowHeadersOption: options->allow_headers = true; break;
      case kReplaceOption: options->replace = true; break;
      case kPortOption: options->port = true; break;
      case kFromOption: options->from = std::move(option.value); break;
      case kSplitLinksOption: options->split_links = true; break;
      case kRelocationsOption: {
        const auto choice = ReadRelocationChoice(option.value);
        if (!choice) {
          return u"--relocations: '" + option.value +
                 u"' is neither keep nor neutralize";
        }
        options->relocations = *choice;
        break;
      }
    }
  }
  options->files = std::move(line.operands);
  if (options->files.empty()) return u"missing operand";
  if (options->files.size() == 1) return u"missing operand after '" + options->files[0] + u"'";
  if (options->files.size() > 2) return u"extra operand '" + options->files[2] + u"'";
  if (options->memo && options->memo->find_first_of(u"\r\n") != std::u16string::npos)
    return u"--memo TEXT holds a line break: a value is one line";
  if (options->replace && !options->database)
    return u"--replace replaces a section of the database --db FILE names: give it";
  if (options->split_links && !options->database) return u"--split-links goes with --db FILE";
  if (options->from && !options->port)
    return u"--from DB names the database of OLD's section, for --port";
  return std::nullopt;
}

// A plain diff: the entries that turn ORIGINAL into PATCHED, bound to
// ORIGINAL.
class Diff : public SectionMaker {
 public:
  Diff(Platform& platform, ReportSink& errors, const SectionRequest& request)
      : SectionMaker(platform, errors, request, Bound::kFirst) {}

 private:
  std::optional<DiffExit> FindEntries() override {
    const std::u16string& original_path = request().first_path;
    const std::u16string& patched_path = request().second_path;
    FileView& original = first();
    if (original.Size() != second().Size())
      return Refuse(errors(), u"the files differ in size (" + Decimal(original.Size()) +
                                  u" and " + Decimal(second().Size()) +
                                  u" bytes): a fix never changes a file's size");
    const std::string_view before = original.bytes();
    after_ = second().bytes();
    if (before == after_)
      return Refuse(errors(), u"the files are the same: there is nothing to fix");
    if (request().relocations == RelocationChoice::kNeutralize) {
      neutralized_.assign(after_);
      if (const auto why = NeutralizeRelocations(original, before, &neutralized_))
        return Refuse(errors(), *why);
      after_ = neutralized_;
    }
    if (const auto stop = Hash()) return stop;
    // A fixed file given as the original: its section would undo the fix.
    if (const auto fixed_by = FixedBy(platform(), original, original_path, patched_path,
                                      request().to.database, sha256())) {
      return Refuse(errors(), original_path + u" looks already fixed by [" + Shown(*fixed_by) +
                                  u"]: are ORIGINAL and PATCHED the wrong way round?");
    }

    content_.name = naming().name;
    content_.size = original.Size();
    content_.memo = request().memo;
    content_.sha256 = sha256();
    // A section past the ceiling is refused before it is made: past it the
    // places are only counted.
    uint64_t needed = 0;
    content_.entries = PlanEntries(before, after_, map(), nullptr, kMaxDiffEntries, &needed);
    if (needed > kMaxDiffEntries) {
      return Refuse(errors(), u"the files differ in " + Decimal(needed) +
                                  u" places that need an entry each: more than the " +
                                  Decimal(kMaxDiffEntries) +
                                  u" entries kestrel-diff makes (a section that large is more "
                                  u"than the 32-bit release can hold and check)");
    }
    return std::nullopt;
  }

  size_t EntryCount() const override { return content_.entries.size(); }
  EntryPlace PlaceOf(size_t index) const override {
    const PlannedEntry& e = content_.entries[index];
    return {e.offset, e.va, e.first_change};
  }
  bool Changes(uint64_t offset) const override {
    const auto at = static_cast<size_t>(offset);
    return first().bytes()[at] != after_[at];
  }

  void Describe(MadeSection& made) override {
    made.text = [this](std::u16string_view line_break) {
      return SectionText(content_, first().bytes(), after_, line_break);
    };
    made.verify.patched = after_;
    EntryNumber number = 0;
    for (const PlannedEntry& e : content_.entries) {
      ++number;
      if (e.old_count == 1) continue;
      made.notes.push_back(u"Old" + Decimal(number) + u" occurs " + Decimal(e.old_count) +
                           u" times in " + request().first_path +
                           u": no bytes around its change, up to 32 in all, occur only there");
    }
  }

  // PATCHED's bytes, or a copy of them with the relocation entries they
  // meet made padding.
  std::string_view after_;
  std::string neutralized_;
  SectionContent content_;
};

}  // namespace

DiffExit RunDiff(Platform& platform, ReportSink& errors,
                 const std::vector<std::u16string>& arguments) {
  cli::CommandLine line;
  switch (cli::StartCommandLine(kDiffProgram, UsageText(), arguments, kOptions, platform, errors,
                                &line)) {
    case cli::Start::kGoOn: break;
    case cli::Start::kAnswered: return DiffExit::kDone;
    case cli::Start::kWrong: return DiffExit::kUsage;
  }
  Options options;
  if (const auto wrong = ReadOptions(std::move(line), &options)) return WrongUsage(errors, *wrong);
  const SectionRequest request = {options.files[0],
                                  options.files[1],
                                  options.section,
                                  options.memo,
                                  {options.database, options.replace, options.split_links},
                                  options.allow_headers,
                                  options.relocations};
  if (options.port) return PortSection(platform, errors, request, options.from);
  return Diff(platform, errors, request).Run();
}

DiffExit WrongUsage(ReportSink& errors, std::u16string_view complaint) {
  cli::TellUsageError(errors, kDiffProgram, complaint);
  return DiffExit::kUsage;
}

void Tell(ReportSink& errors, std::u16string_view line) {
  std::u16string text(kDiffProgram);
  text += u": ";
  text += line;
  text += u"\n";
  errors.Write(text);
}

DiffExit Refuse(ReportSink& errors, std::u16string_view why) {
  Tell(errors, why);
  return DiffExit::kRefused;
}

DiffExit Unreadable(ReportSink& errors, std::u16string_view why) {
  Tell(errors, why);
  return DiffExit::kUnreadable;
}

}  // namespace kestrel
