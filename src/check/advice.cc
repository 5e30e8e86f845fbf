#include "check/advice.h"

#include "check/text_format.h"
#include "fixdb/binding.h"
#include "fixdb/database.h"
#include "run/path_parts.h"
#include "text/text.h"

namespace kestrel {
namespace {

std::u16string Section(const DryRun& run) { return Bracketed(run.plan.parts.base); }

// Why a run finds no fixes (status 101), and what would find them.
std::u16string NoFixes(const ImageCheck& check) {
  if (!check.lookup) return u"the database has no fixes for this file";
  const Lookup& lookup = *check.lookup;
  const std::u16string section = Bracketed(lookup.section);
  const std::u16string ask = u"ask the author of the database for this file's fixes";
  if (!lookup.exists)
    return u"there is no database at " + OneLine(lookup.link.value_or(lookup.database));
  if (!lookup.readable)
    return u"the database " + OneLine(lookup.link.value_or(lookup.database)) +
           u" cannot be read";
  if (!lookup.header_line) {
    std::u16string text = u"the database has no section " + section;
    if (lookup.nearest.empty()) return text + u": " + ask;
    const std::u16string& near = lookup.nearest.front().name;
    return text + u"; the nearest is " + Bracketed(near) + u": if this is that file, name it " +
           Shown(near) + OneLine(check.run.plan.parts.extension) + u" and try again";
  }
  if (!lookup.count_line) return u"section " + section + u" has no Count: " + ask;
  return u"section " + section + u" has a Count below 1: " + ask;
}

// Which entry stopped the run, and what it found there.
std::u16string EntryFailed(const DryRun& run) {
  const DryRunEntry& e = run.entries.back();
  const std::u16string entry = u"entry " + Decimal(e.number) + u" of " + Section(run);
  switch (e.verdict) {
    case Verdict::kAlreadyApplied:
      return entry + u" is already applied (its New bytes are there): was this file fixed "
                     u"before? Use the original file";
    case Verdict::kMismatch:
      return entry + u" does not match this file (at " + FileOffsetText(e.offset.value_or(0)) +
             u" it finds " + (e.found.empty() ? u"nothing" : HexBytes(e.found.data(), e.found.size())) +
             u", not " + HexBytes(e.entry.old_bytes) +
             u"): another build of this BIOS? Use the file the fixes were made for";
    case Verdict::kNoSection:
      return entry + u" names a VA that holds no bytes of this file: another build of this "
                     u"BIOS? Use the file the fixes were made for";
    case Verdict::kPastEnd:
      return entry + u" reaches past the end of this file: another build of this BIOS? Use "
                     u"the file the fixes were made for";
    case Verdict::kInvalid:
      return entry + u" cannot be read (" + e.bad_key + u"): tell the author of the database";
    case Verdict::kWouldApply:
      break;
  }
  return entry + u" stops the run";
}

// Why the fixes do not fit (status 102).
std::u16string NotTheFile(const DryRun& run) {
  if (run.fixed && run.fixed->All()) {
    return u"already fixed by " + Section(run) +
           u": every fix is in place, so it needs none; to fix it again, use the original file";
  }
  if (run.fixed && run.fixed->Unproven()) {
    return u"every fix of " + Section(run) + u" is in place, but " + Section(run) +
           u" has no Size or SHA256 to tell a copy fixed before from another build that holds "
           u"these bytes: if this file was fixed before, it needs none; else use the file the "
           u"fixes were made for";
  }
  if (run.fixed && run.fixed->Neither()) {
    return u"neither the file " + Section(run) + u" was made for nor its fixed copy (every fix "
           u"is in place, but " + NeitherText(*run.fixed) +
           u"): use the file the fixes were made for";
  }
  if (run.fixed && !run.fixed->applied.empty()) {
    const FixedState& fixed = *run.fixed;
    return u"of " + Section(run) + u", " + AppliedText(fixed) +
           u": a file fixed in part before? Use the original file";
  }
  if (run.binding) {
    using Result = BindingOutcome::Result;
    const BindingOutcome& b = *run.binding;
    if (b.result == Result::kSizeDiffers || b.result == Result::kSha256Differs) {
      return u"not the file " + Section(run) + u" was made for (its " +
             (b.result == Result::kSizeDiffers ? u"Size" : u"SHA256") +
             u" differs): use the file the fixes were made for, not another build or a copy "
             u"fixed before";
    }
  }
  if (run.entries.empty()) return u"the fixes do not fit this file";
  return EntryFailed(run);
}

// A copy Kestrel made, dropped again: its base name ends with the suffix.
std::optional<std::u16string> Original(const PathParts& parts) {
  const std::u16string_view suffix = kFixedSuffix;
  const std::u16string_view base = parts.base;
  if (base.size() <= suffix.size() || base.substr(base.size() - suffix.size()) != suffix)
    return std::nullopt;
  return std::u16string(base.substr(0, base.size() - suffix.size())) + parts.extension;
}

// A mix-up of files rather than a fault of this one: nullopt when none.
std::optional<std::u16string> MixUp(const ImageCheck& check) {
  const DryRun& run = check.run;
  // Only where the run finds no fixes, or fixes that do not fit.
  if (run.status != ExitStatus::kNoFixInformation && run.status != ExitStatus::kMismatch)
    return std::nullopt;
  if (const auto original = Original(run.plan.parts)) {
    return u"this is already the fixed copy Kestrel made; the original is " +
           OneLine(*original);
  }
  if (check.lookup && check.lookup->beside_image) {
    return u"a " + std::u16string(kDatabaseName) + u" lies beside this file, but Kestrel reads " +
           OneLine(check.lookup->link.value_or(check.lookup->database)) + u": put it there";
  }
  return std::nullopt;
}

// The first fix the loader may rewrite after kestrel has written it.
std::u16string Relocated(const ImageCheck& check) {
  for (const ImageFinding& f : check.findings) {
    if (f.code != Code::kChangesRelocated || SeverityOf(f) != Severity::kWarning) continue;
    if (!f.entry) {
      return u"; but the relocation table cannot be read, so whether the loader rewrites the "
             u"fixed bytes cannot be told";
    }
    return u"; but entry " + Decimal(*f.entry) +
           u" changes bytes the loader rewrites when it moves the image: make the section "
           u"with kestrel-diff --relocations=neutralize, or --relocations=keep where its New "
           u"bytes are an address in this image";
  }
  return {};
}

}  // namespace

std::u16string Advice(const ImageCheck& check, const std::u16string& database) {
  if (const auto& error = check.database_error) {
    return OneLine(database) + u" line " + Decimal(error->line) + u": " +
           (error->brief.empty() ? error->message : error->brief) +
           u": tell the author of the database";
  }
  if (const auto mix_up = MixUp(check)) return *mix_up;
  const DryRun& run = check.run;
  switch (run.status) {
    case ExitStatus::kOk:
      return u"kestrel would fix it: every fix of " + Section(run) + u" fits" + Relocated(check);
    case ExitStatus::kNotExist:
      return u"there is no such file";
    case ExitStatus::kCannotCopy:
      if (run.ImageUnreadable()) {
        return u"the file cannot be read" +
               (run.unreadable_because.empty() ? u"" : u" (" + OneLine(run.unreadable_because) + u")");
      }
      if (run.copy_refusal != CopyRefusal::kNone) {
        return u"the copy cannot be made: " +
               RefusalText(run.copy_refusal, OneLine(run.plan.output_path));
      }
      return u"the copy cannot be made (no room or permission beside the file)";
    case ExitStatus::kPathTooLong:
      return u"a path is longer than " + Decimal(kMaxPath) +
             u" characters: move the file to a shorter path";
    case ExitStatus::kNoFixInformation:
      return NoFixes(check);
    case ExitStatus::kMismatch:
      return NotTheFile(run);
    case ExitStatus::kEntryInvalid:
      if (!run.entries.empty() && run.entries.back().verdict == Verdict::kInvalid)
        return EntryFailed(run);
      return u"section " + Section(run) + u"'s " +
             (run.binding ? run.binding->bad_key : std::u16string(u"binding")) +
             u" cannot be read: tell the author of the database";
    case ExitStatus::kCannotOpen:
    case ExitStatus::kCannotWrite:
    case ExitStatus::kSectionTableNoMemory:
    case ExitStatus::kOutOfMemory:
      break;
  }
  return u"kestrel would end with " + StatusText(run.status) + u": " + run.message;
}

}  // namespace kestrel
