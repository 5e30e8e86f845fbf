#include "diff/diff.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "build_config.h"
#include "check/lint.h"
#include "check/text_format.h"
#include "diff/entries.h"
#include "diff/port.h"
#include "diff/publish.h"
#include "diff/section_rules.h"
#include "diff/section_text.h"
#include "diff/verify.h"
#include "fixdb/database.h"
#include "image/image_map.h"
#include "image/pe_integrity.h"
#include "platform/sha256.h"
#include "profile/profile.h"
#include "run/path_parts.h"
#include "run/run_fix.h"
#include "text/text.h"

namespace kestrel {
namespace {

constexpr char16_t kUsage[] =
    u"usage: kestrel-diff [--section NAME] [--memo TEXT] [--db FILE [--replace]]\n"
    u"                    [--allow-headers] ORIGINAL PATCHED\n"
    u"       kestrel-diff --port [--from DB] [--section NAME] [--db FILE [--replace]]\n"
    u"                    [--memo TEXT] [--allow-headers] OLD NEW\n"
    u"       kestrel-diff --help | --version\n"
    u"Prints the Kestrel section that makes ORIGINAL into PATCHED (the same file\n"
    u"with bytes changed in place), bound to ORIGINAL by its Size and SHA256. It\n"
    u"is shown only once kestrel's own steps, run on ORIGINAL with it, give\n"
    u"PATCHED byte for byte. With --port, the section that applies the fixes\n"
    u"OLD's section makes to OLD, a build before, to NEW, each placed by the\n"
    u"bytes around it; it is bound to NEW and checked on NEW the same way.\n"
    u"  --section NAME   the section's name (default: the base name of ORIGINAL,\n"
    u"                   or NEW, as kestrel looks it up)\n"
    u"  --memo TEXT      every entry's memo (default: what changes where, or\n"
    u"                   the memo of OLD's entry)\n"
    u"  --db FILE        add the section to the database FILE (made if missing)\n"
    u"                   instead of printing it\n"
    u"  --replace        with --db: put it in place of FILE's section of its name\n"
    u"  --from DB        with --port: the database that holds OLD's section\n"
    u"                   (default: the one kestrel OLD reads)\n"
    u"  --allow-headers  let a change touch the PE CheckSum or certificate table\n"
    u"Exit status: 0 done, 2 refused (nothing printed or written), 3 a file\n"
    u"cannot be read (or FILE written), 4 a wrong command line.\n";

// A run reads Count as a signed 32-bit number.
constexpr uint64_t kMaxEntries = std::numeric_limits<decltype(RunPlan::count)>::max();

struct Options {
  std::optional<std::u16string> section, memo, database, from;
  bool allow_headers = false, port = false, replace = false;
  bool help = false, version = false;
  std::vector<std::u16string> files;
};

// False, with the reason in `*error`, when the command line is wrong.
bool ParseArguments(const std::vector<std::u16string>& arguments, Options* options,
                    std::u16string* error) {
  bool options_end = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::u16string& word = arguments[i];
    if (options_end || word.empty() || word[0] != u'-' || word == u"-") {
      options->files.push_back(word);
      continue;
    }
    if (word == u"--") {
      options_end = true;
      continue;
    }
    if (word == u"--help" || word == u"-h") {
      options->help = true;
      continue;
    }
    if (word == u"--version") {
      options->version = true;
      continue;
    }
    bool flag = false;
    for (auto [name, value] : {std::pair{u"--allow-headers", &options->allow_headers},
                               std::pair{u"--port", &options->port},
                               std::pair{u"--replace", &options->replace}}) {
      if (word == name) flag = *value = true;
    }
    if (flag) continue;
    bool known = false;
    for (auto [name, value] : {std::pair{u"--section", &options->section},
                               std::pair{u"--memo", &options->memo},
                               std::pair{u"--db", &options->database},
                               std::pair{u"--from", &options->from}}) {
      const std::u16string option(name);
      if (word == option) {
        if (i + 1 == arguments.size()) {
          *error = option + u" needs a value";
          return false;
        }
        *value = arguments[++i];
      } else if (word.rfind(option + u"=", 0) == 0) {
        *value = word.substr(option.size() + 1);
      } else {
        continue;
      }
      known = true;
    }
    if (!known) {
      *error = u"unknown option " + word;
      return false;
    }
  }
  if (!options->help && !options->version && options->files.size() != 2) {
    *error = options->port ? u"give OLD and NEW" : u"give ORIGINAL and PATCHED";
    return false;
  }
  if (options->replace && !options->database) {
    *error = u"--replace replaces a section of the database --db FILE names: give it";
    return false;
  }
  if (options->from && !options->port) {
    *error = u"--from DB names the database of OLD's section, for --port";
    return false;
  }
  if (options->memo && options->memo->find_first_of(u"\r\n") != std::u16string::npos) {
    *error = u"--memo TEXT holds a line break: a value is one line";
    return false;
  }
  return true;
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
      errors_.Write(u"kestrel-diff: --section: " + *naming.why_not + u"\n");
      return kDiffUsage;
    }
    const std::u16string& name = naming.name;

    const std::unique_ptr<FileView> original = platform_.ViewFile(original_path);
    if (!original) return Unreadable(u"cannot read " + original_path);
    const std::unique_ptr<FileView> patched = platform_.ViewFile(patched_path);
    if (!patched) return Unreadable(u"cannot read " + patched_path);
    if (original->Size() != patched->Size())
      return Refuse(u"the files differ in size (" + Decimal(original->Size()) + u" and " +
                    Decimal(patched->Size()) + u" bytes): a fix never changes a file's size");
    const std::vector<ByteRange> runs = DifferingRuns(original->bytes(), patched->bytes());
    if (runs.empty()) return Refuse(u"the files are the same: there is nothing to fix");
    if (!o_.allow_headers) {
      if (const auto why = TouchesIntegrity(*original, runs)) return Refuse(*why);
    }
    const auto sha256 = Sha256OfFile(*original);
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
    content.entries = PlanEntries(original->bytes(), map, runs);
    if (content.entries.size() > kMaxEntries)
      return Refuse(Decimal(content.entries.size()) +
                    u" entries: more than a section can hold (a run reads Count up to " +
                    Decimal(kMaxEntries) + u")");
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
      return SectionText(content, original->bytes(), patched->bytes(), line_break);
    };
    made.verify.original = original.get();
    made.verify.original_sha256 = content.sha256;
    made.verify.image = naming.image;
    made.verify.patched = patched->bytes();
    made.memo = o_.memo;
    made.inputs = {{original.get(), original_path}, {patched.get(), patched_path}};
    EntryNumber number = 0;
    for (const PlannedEntry& e : content.entries) {
      ++number;
      if (e.old_count == 1) continue;
      made.notes.push_back(u"Old" + Decimal(number) + u" occurs " + Decimal(e.old_count) +
                           u" times in " + original_path +
                           u": no bytes around its change, up to 32 in all, occur only there");
    }
    return PublishSection(platform_, errors_, {o_.database, o_.replace}, made);
  }

 private:
  DiffExit Refuse(const std::u16string& why) {
    errors_.Write(u"kestrel-diff: " + why + u"\n");
    return kDiffRefused;
  }
  DiffExit Unreadable(const std::u16string& why) {
    errors_.Write(u"kestrel-diff: " + why + u"\n");
    return kDiffUnreadable;
  }

  Platform& platform_;
  ReportSink& errors_;
  const Options& o_;
};

}  // namespace

DiffExit RunDiff(Platform& platform, ReportSink& errors,
                 const std::vector<std::u16string>& arguments) {
  Options options;
  std::u16string error;
  if (!ParseArguments(arguments, &options, &error)) {
    errors.Write(u"kestrel-diff: " + error + u"\n" + kUsage);
    return kDiffUsage;
  }
  if (options.help) {
    platform.Write(kUsage);
    return kDiffDone;
  }
  if (options.version) {
    platform.Write(u"kestrel-diff " KESTREL_VERSION "\n");
    return kDiffDone;
  }
  // Files are held whole; running out of memory ends the program with its
  // own message, never an abort.
  try {
    if (options.port) {
      return PortSection(platform, errors,
                         {options.files[0], options.files[1], options.from, options.section,
                          options.memo, {options.database, options.replace},
                          options.allow_headers});
    }
    return Diff(platform, errors, options).Run();
  } catch (const std::bad_alloc&) {
    errors.Write(u"kestrel-diff: out of memory\n");
    return kDiffUnreadable;
  }
}

}  // namespace kestrel
