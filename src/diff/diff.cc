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

constexpr cli::OptionSpec kOptions[] = {{u"--section", u"NAME"},
                                        {u"--memo", u"TEXT"},
                                        {u"--db", u"FILE"},
                                        {u"--allow-headers", u""},
                                        {u"--split-links", u""}};
enum : size_t {
  kSectionOption,
  kMemoOption,
  kDatabaseOption,
  kAllowHeadersOption,
  kSplitLinksOption
};

std::u16string UsageText() {
  return std::u16string(
             u"Usage: kestrel-diff [--section NAME] [--memo TEXT] [--db FILE [--split-links]]\n"
             u"                    [--allow-headers] ORIGINAL PATCHED\n"
             u"       kestrel-diff --help | --version\n"
             u"Prints the Kestrel section that makes ORIGINAL into PATCHED (the same file\n"
             u"with bytes changed in place), bound to ORIGINAL by its Size and SHA256. It\n"
             u"is shown only once kestrel's own steps, run on ORIGINAL with it, give\n"
             u"PATCHED byte for byte.\n"
             u"  --section NAME   the section's name (default: ORIGINAL's base name, as\n"
             u"                   kestrel ORIGINAL looks it up)\n"
             u"  --memo TEXT      every entry's memo (default: what changes where)\n"
             u"  --db FILE        add the section to the database FILE (made if missing)\n"
             u"                   instead of printing it; a read-only FILE is refused\n"
             u"  --split-links    let --db replace a FILE that has other names (hard\n"
             u"                   links): FILE gets the section, they keep the old text\n"
             u"  --allow-headers  let a change touch the PE CheckSum or certificate table\n"
             u"\n") +
         cli::ExitStatusLines(kDiffExits);
}

// A run reads Count as a signed 32-bit number; kestrel-diff's own ceiling
// is far below it.
static_assert(kMaxDiffEntries <= std::numeric_limits<decltype(RunPlan::count)>::max());

struct Options {
  std::optional<std::u16string> section, memo, database;
  bool allow_headers = false, split_links = false;
  std::vector<std::u16string> files;
};

// What is wrong with the command line's options and operands; nullopt
// when nothing is.
std::optional<std::u16string> ReadOptions(cli::CommandLine line, Options* options) {
  for (cli::ParsedOption& option : line.options) {
    switch (option.spec) {
      case kSectionOption: options->section = std::move(option.value); break;
      case kMemoOption: options->memo = std::move(option.value); break;
      case kDatabaseOption: options->database = std::move(option.value); break;
      case kAllowHeadersOption: options->allow_headers = true; break;
      case kSplitLinksOption: options->split_links = true; break;
    }
  }
  options->files = std::move(line.operands);
  if (options->files.empty()) return u"missing operand";
  if (options->files.size() == 1) return u"missing operand after '" + options->files[0] + u"'";
  if (options->files.size() > 2) return u"extra operand '" + options->files[2] + u"'";
  if (options->memo && options->memo->find_first_of(u"\r\n") != std::u16string::npos)
    return u"--memo TEXT holds a line break: a value is one line";
  if (options->split_links && !options->database) return u"--split-links goes with --db FILE";
  return std::nullopt;
}

// The system's reason for a failure, as " (REASON)"; nothing when it gave none.
std::u16string Because(const std::u16string& reason) {
  return reason.empty() ? std::u16string() : u" (" + reason + u")";
}

// Why no section header can carry `name` so that a run finds it; nullopt
// when one can.
std::optional<std::u16string> WhyNoHeader(std::u16string_view name) {
  if (name.empty()) return u"an empty name";
  if (name.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos)
    return u"a line break in the name";
  if (name.find(u']') != std::u16string_view::npos) return u"a \"]\" in the name, where a header ends";
  if (IsProfileBlank(name.front()) || IsProfileBlank(name.back()))
    return u"blanks at an end of the name, which a header loses";
  return std::nullopt;
}

// The first change that touches what tells whether a PE image is intact,
// described; nullopt when none does. Of the parts a run of changed bytes
// touches, the first in file order is named, at its first changed byte.
std::optional<std::u16string> TouchesIntegrity(File& original, std::string_view before,
                                               std::string_view after) {
  const std::optional<PeIntegrity> pe = ReadPeIntegrity(original);
  if (!pe) return std::nullopt;
  const std::vector<IntegrityPart> parts = IntegrityParts(*pe);
  const uint64_t size = std::min(before.size(), after.size());
  std::optional<uint64_t> first_run, at;
  const IntegrityPart* touched = nullptr;
  for (const IntegrityPart& part : parts) {
    const uint64_t end = std::min(size, part.begin + std::min(part.size, size));
    uint64_t i = part.begin;
    while (i < end && before[static_cast<size_t>(i)] == after[static_cast<size_t>(i)]) ++i;
    if (i >= end) continue;
    // Where the run of changed bytes through it begins.
    uint64_t run = i;
    while (run > 0 && before[static_cast<size_t>(run - 1)] != after[static_cast<size_t>(run - 1)])
      --run;
    if (!first_run || run < *first_run) {
      first_run = run;
      at = i;
      touched = &part;
    }
  }
  if (!touched) return std::nullopt;
  return u"a change at file offset " + Hex(*at, 8) + u" touches " + std::u16string(touched->Name()) +
         u" (file offsets " + Hex(touched->begin, 8) + u" to " +
         Hex(touched->begin + touched->size - 1, 8) + u"); --allow-headers lets it through";
}

// The SHA-256 of bytes in place, a piece at a time: nothing is read again.
std::optional<Sha256Digest> Sha256Of(std::string_view bytes) {
  Sha256 hash;
  for (size_t at = 0; at < bytes.size(); at += kSha256FileChunk) {
    const size_t n = std::min(kSha256FileChunk, bytes.size() - at);
    if (!hash.Update(reinterpret_cast<const uint8_t*>(bytes.data() + at), n)) return std::nullopt;
  }
  return hash.Finish();
}

class Diff {
 public:
  Diff(Platform& platform, ReportSink& errors, const Options& options)
      : platform_(platform), errors_(errors), o_(options) {}

  DiffExit Run() {
    const std::u16string& original_path = o_.files[0];
    const std::u16string& patched_path = o_.files[1];
    // The section's name, as `kestrel ORIGINAL` looks it up.
    const auto parts = SplitPath(original_path);
    if (!parts && !o_.section)
      return Refuse(u"the name of " + original_path + u" is too long for kestrel to look it up");
    const std::u16string base = o_.section ? *o_.section : parts->base;
    const std::u16string name = EscapedBytesAsCp1252(base);
    // A run given the original under this name looks the section up.
    const std::u16string extension = parts ? parts->extension : u"";
    const std::u16string image = u"./" + base + (extension.empty() ? u"." : extension);
    const auto image_parts = SplitPath(image);
    std::optional<std::u16string> no_header = WhyNoHeader(name);
    if (!no_header && (!image_parts || image_parts->base != base))
      no_header = u"no file's base name is " + Quote(base);
    if (no_header) {
      const std::u16string why = u"no section header can name [" + Shown(name) +
                                 u"] so that kestrel finds it: " + *no_header;
      if (!o_.section) return Refuse(why);
      cli::TellUsageError(errors_, kDiffProgram, u"--section: " + why);
      return DiffExit::kUsage;
    }

    const std::unique_ptr<FileView> original = platform_.ViewFile(original_path);
    if (!original) return Unreadable(u"cannot read " + original_path);
    const std::unique_ptr<FileView> patched = platform_.ViewFile(patched_path);
    if (!patched) return Unreadable(u"cannot read " + patched_path);
    if (original->Size() != patched->Size())
      return Refuse(u"the files differ in size (" + Decimal(original->Size()) + u" and " +
                    Decimal(patched->Size()) + u" bytes): a fix never changes a file's size");
    if (original->bytes() == patched->bytes())
      return Refuse(u"the files are the same: there is nothing to fix");
    if (!o_.allow_headers) {
      if (const auto why = TouchesIntegrity(*original, original->bytes(), patched->bytes()))
        return Refuse(*why);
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
    content.entries =
        PlanEntries(original->bytes(), patched->bytes(), map, nullptr, kMaxDiffEntries, &needed);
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
    const auto sha256 = Sha256Of(original->bytes());
    if (!sha256) return Unreadable(u"cannot read " + original_path + u" whole to hash it");
    content.sha256 = *sha256;

    // The bytes that will be shown or written, and the database they are
    // read back from.
    std::unique_ptr<NewVersion> version;
    // One copy of the section's bytes is held (the text it was made from
    // is let go): the lint and the dry run read it in place, and it is
    // printed from it.
    std::string section, database_bytes;
    VerifyInput input;
    if (o_.database) {
      NewVersionError error = NewVersionError::kNone;
      version = platform_.BeginNewVersion(
          *o_.database, o_.split_links ? OtherNames::kSplit : OtherNames::kRefuse, &error);
      if (!version) {
        const std::u16string why = Because(platform_.LastError());
        switch (error) {
          case NewVersionError::kReadOnly:
            return Refuse(*o_.database + u" is read-only" + why + u": nothing was written");
          case NewVersionError::kHardLinked:
            return Refuse(*o_.database + u" is hard-linked" + why +
                          u": a new version would take this name only and leave the old text "
                          u"at the others, so nothing was written (--split-links allows it)");
          case NewVersionError::kInUse:
            return Refuse(*o_.database + u" is in use by another program" + why +
                          u": nothing was written; run kestrel-diff again");
          case NewVersionError::kCannotCreate:
            return Unreadable(u"cannot create a file in the folder of " + *o_.database + why);
          default:
            return Unreadable(u"cannot read " + *o_.database + why);
        }
      }
      const std::string earlier = version->earlier().value_or("");
      const DatabaseForm form =
          FormOf(earlier, platform_.PathSeparator() == u'\\' ? u"\r\n" : u"\n");
      if (form.encoding == TextEncoding::kUtf16Le && earlier.size() % 2 != 0)
        return Refuse(*o_.database + u" is UTF-16LE with an odd number of bytes: text added to "
                                     u"it would not read as it was written");
      const SectionLines existing = FindSectionLines(ProfileFile::FromBytes(earlier), name, 0);
      if (existing.header)
        return Refuse(*o_.database + u" already has a section [" + Shown(name) + u"] (line " +
                      Decimal(*existing.header) + u"): nothing was written");
      {
        const std::u16string text = DecodeUtf8Escaped(
            SectionText(content, original->bytes(), patched->bytes(), form.line_break));
        section = std::string(form.encoding == TextEncoding::kUtf16Le ? kUtf16LeMark : "") +
                  EncodeText(text, form);
        database_bytes = AddSection(earlier, text, form);
      }
      input.section = section;
      input.database_bytes = database_bytes;
      input.database = *o_.database;
    } else {
      section = SectionText(content, original->bytes(), patched->bytes(), u"\n");
      input.section = section;
      input.database_bytes = section;
      input.database = u"the section";
    }

    input.original = original.get();
    input.original_sha256 = content.sha256;
    input.image = image;
    input.original_bytes = original->bytes();
    input.patched = patched->bytes();
    input.entries = content.entries.size();
    const Verification verified = VerifySection(input);
    if (verified.failure)
      return Refuse(u"the section failed its check, so it is not shown: " + *verified.failure);
    if (o_.memo) {
      const std::u16string kept = o_.memo->substr(0, kValueBuffer - 1);
      for (const DryRunEntry& e : verified.run.entries) {
        if (e.entry.memo == kept) continue;
        cli::TellUsageError(errors_, kDiffProgram,
                            u"--memo: a database reads the text back as " + Quote(e.entry.memo) +
                                u" (it loses blanks at its ends and outer quotes)");
        return DiffExit::kUsage;
      }
    }
    if (original->Changed()) return Refuse(original_path + u" changed while it was read");
    if (patched->Changed()) return Refuse(patched_path + u" changed while it was read");

    if (version) {
      const std::string& bytes = database_bytes;
      if (!version->WriteAt(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        return Unreadable(u"cannot write " + *o_.database + Because(version->LastError()) +
                          u": it is as it was");
      switch (version->Publish()) {
        case NewVersion::Published::kDone:
          break;
        case NewVersion::Published::kNameChanged:
          return Refuse(*o_.database + u" changed while the section was made: nothing was "
                                       u"written; run kestrel-diff again");
        case NewVersion::Published::kNotFlushed:
          return Unreadable(*o_.database + u" holds [" + Shown(name) +
                            u"] now, but its folder could not be flushed to the medium" +
                            Because(version->LastError()) +
                            u": the section may not survive a power cut");
        case NewVersion::Published::kFailed:
          return Unreadable(u"cannot write " + *o_.database + Because(version->LastError()) +
                            u": it is as it was");
      }
    }
    Notes(verified, content);
    if (version) {
      platform_.Write(u"[" + name + u"] with " + Plural(content.entries.size(), u"entry", u"entries") +
                      u" added to " +
                      *o_.database + u"\n");
    } else {
      PrintSection(section);
    }
    return DiffExit::kDone;
  }

 private:
  DiffExit Refuse(const std::u16string& why) {
    errors_.Write(u"kestrel-diff: " + why + u"\n");
    return DiffExit::kRefused;
  }
  DiffExit Unreadable(const std::u16string& why) {
    errors_.Write(u"kestrel-diff: " + why + u"\n");
    return DiffExit::kUnreadable;
  }

  // The section, from its bytes, a piece of whole lines at a time.
  void PrintSection(std::string_view bytes) {
    constexpr size_t kPiece = size_t{1} << 16;
    while (!bytes.empty()) {
      const size_t line_end =
          bytes.size() <= kPiece ? std::string_view::npos : bytes.find('\n', kPiece);
      const size_t end = line_end == std::string_view::npos ? bytes.size() : line_end + 1;
      platform_.Write(DecodeUtf8Escaped(bytes.substr(0, end)));
      bytes.remove_prefix(end);
    }
  }

  // What the author should know of a section that is shown.
  void Notes(const Verification& verified, const SectionContent& content) {
    for (const Finding& f : verified.findings) {
      errors_.Write(u"kestrel-diff: " + SeverityName(SeverityOf(f.code)) + u": the section's line " +
                    Decimal(f.line) + u": " + CodeName(f.code) + u": " + f.message + u"\n");
    }
    EntryNumber number = 0;
    for (const PlannedEntry& e : content.entries) {
      ++number;
      if (e.old_count == 1) continue;
      errors_.Write(u"kestrel-diff: note: Old" + Decimal(number) + u" occurs " +
                    Decimal(e.old_count) + u" times in " + o_.files[0] +
                    u": no bytes around its change, up to 32 in all, occur only there\n");
    }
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
  return Diff(platform, errors, options).Run();
}

}  // namespace kestrel
