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
#include "diff/port.h"
#include "diff/publish.h"
#include "diff/relocation_choice.h"
#include "diff/section_rules.h"
#include "diff/section_text.h"
#include "diff/verify.h"
#include "fixdb/database.h"
#include "image/image_map.h"
#include "image/pe_integrity.h"
#include "platform/sha256.h"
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

class Diff {
 public:
  Diff(Platform& platform, ReportSink& errors, const Options& options)
      : platform_(platform), errors_(errors), o_(options) {}

  DiffExit Run() {
    const std::u16string& original_path = o_.files[0];
    const std::u16string& patched_path = o_.files[1];
    const SectionNaming naming = NameSection(original_path, o_.section);
    if (naming.why_not) {
      if (!o_.section) return Refuse(*naming.why_not);
      cli::TellUsageError(errors_, kDiffProgram, u"--section: " + *naming.why_not);
      return DiffExit::kUsage;
    }
    const std::u16string& name = naming.name;

    const std::unique_ptr<FileView> original = platform_.ViewFile(original_path);
    if (!original) return Unreadable(u"cannot read " + original_path + cli::OsReason(platform_.LastError()));
    const std::unique_ptr<FileView> patched = platform_.ViewFile(patched_path);
    if (!patched) return Unreadable(u"cannot read " + patched_path + cli::OsReason(platform_.LastError()));
    if (original->Size() != patched->Size())
      return Refuse(u"the files differ in size (" + Decimal(original->Size()) + u" and " +
                    Decimal(patched->Size()) + u" bytes): a fix never changes a file's size");
    const std::string_view before = original->bytes();
    std::string_view after = patched->bytes();
    if (before == after) return Refuse(u"the files are the same: there is nothing to fix");
    if (!o_.allow_headers) {
      if (const auto why = TouchesIntegrity(*original, before.size(), [&](uint64_t at) {
            return before[static_cast<size_t>(at)] != after[static_cast<size_t>(at)];
          }))
        return Refuse(*why);
    }
    // The patched bytes with the relocation entries they meet made padding.
    std::string neutralized;
    if (o_.relocations == RelocationChoice::kNeutralize) {
      neutralized.assign(after);
      if (const auto why = NeutralizeRelocations(*original, before, &neutralized))
        return Refuse(*why);
      after = neutralized;
    }
    const auto sha256 = Sha256OfBytes(before);
    if (!sha256) return Unreadable(u"cannot read " + original_path + u" whole to hash it");
    // A fixed file given as the original: its section would undo the fix.
    if (const auto fixed_by =
            FixedBy(platform_, *original, original_path, patched_path, o_.database, *sha256)) {
      return Refuse(original_path + u" looks already fixed by [" + Shown(*fixed_by) +
                    u"]: are ORIGINAL and PATCHED the wrong way round?");
    }

    ImageMap map;
    if (LoadImageMap(*original, &map) == LoadImageResult::kNoMemory)
      return Unreadable(u"out of memory for the section table of " + original_path);
    SectionContent content;
    content.name = name;
    content.size = original->Size();
    content.memo = o_.memo;
    // A section past the ceiling is refused before it is made: past it the
    // places are only counted.
    uint64_t needed = 0;
    content.entries = PlanEntries(before, after, map, nullptr, kMaxDiffEntries, &needed);
    if (needed > kMaxDiffEntries) {
      return Refuse(u"the files differ in " + Decimal(needed) +
                    u" places that need an entry each: more than the " +
                    Decimal(kMaxDiffEntries) + u" entries kestrel-diff makes (a section that "
                    u"large is more than the 32-bit release can hold and check)");
    }
    for (const PlannedEntry& e : content.entries) {
      if (!e.va && e.offset > UINT32_MAX)
        return Refuse(u"the change at file offset " + Hex(e.first_change, 8) +
                      u" lies past 4 GiB where no section holds it: no entry can address it");
    }
    content.sha256 = *sha256;

    MadeSection made;
    made.name = name;
    made.entries = content.entries.size();
    made.text = [&](std::u16string_view line_break) {
      return SectionText(content, original->bytes(), after, line_break);
    };
    made.verify.original = original.get();
    made.verify.original_sha256 = content.sha256;
    made.verify.image = naming.image;
    made.verify.original_bytes = before;
    made.verify.patched = after;
    made.memo = o_.memo;
    made.relocations = o_.relocations;
    made.inputs = {{original.get(), original_path}, {patched.get(), patched_path}};
    EntryNumber number = 0;
    for (const PlannedEntry& e : content.entries) {
      ++number;
      if (e.old_count == 1) continue;
      made.notes.push_back(u"Old" + Decimal(number) + u" occurs " + Decimal(e.old_count) +
                           u" times in " + original_path +
                           u": no bytes around its change, up to 32 in all, occur only there");
    }
    return PublishSection(platform_, errors_, {o_.database, o_.replace, o_.split_links}, made);
  }

 private:
  DiffExit Refuse(const std::u16string& why) { return Say(errors_, DiffExit::kRefused, why); }
  DiffExit Unreadable(const std::u16string& why) {
    return Say(errors_, DiffExit::kUnreadable, why);
  }

  Platform& platform_;
  ReportSink& errors_;
  const Options& o_;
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
  if (const auto wrong = ReadOptions(std::move(line), &options)) {
    cli::TellUsageError(errors, kDiffProgram, *wrong);
    return DiffExit::kUsage;
  }
  if (options.port) {
    return PortSection(platform, errors,
                       {options.files[0], options.files[1], options.from, options.section,
                        options.memo, {options.database, options.replace, options.split_links},
                        options.allow_headers, options.relocations});
  }
  return Diff(platform, errors, options).Run();
}

}  // namespace kestrel
