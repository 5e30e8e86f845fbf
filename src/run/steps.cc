/*
 * Carries out a fix in steps taken in order: settle the paths and the entry count, check the file
 * against the section's size and hash, then verify and overwrite entry by entry. The first step
 * fills the RunPlan that the other two read, so it has to succeed before them. Each step returns a
 * RunStep whose default value means go on; a failing one carries a status and leaves the closing
 * message to the caller. Progress lines go to the ReportSink, details to the outcome structs.
 */
#include "run/steps.h"

#include <algorithm>
#include <cstring>

#include "fixdb/database.h"
#include "image/image_map.h"
#include "run/messages.h"

namespace kestrel {

ApplyOutcome ApplyFixEntry(File& file, uint64_t offset, const FixEntry& entry) {
  ApplyOutcome outcome;
  const uint64_t size = file.Size();
  const BytePattern& expected = entry.old_bytes;
  const BytePattern& replacement = entry.new_bytes;
  const size_t wanted = std::max(expected.length, replacement.length);
  // Subtracting only when the offset is inside the file avoids computing offset + length, which
  // could overflow for an offset near UINT64_MAX.
  const uint64_t held = offset < size ? size - offset : 0;
  // The read is cut to what the file holds, so a refused entry can still show the bytes there.
  // With 3 bytes in the file, offset 2 and a New of 2 bytes, wanted is 2 and held is 1: one byte
  // is found and the result is kPastEnd.
  outcome.found_length =
      file.ReadAt(offset, outcome.found, static_cast<size_t>(std::min<uint64_t>(wanted, held)));
  // The offset needs its own test: an entry with empty Old and New wants 0 bytes, so the length
  // test alone would let it through at the end of the file.
  if (offset >= size || outcome.found_length < wanted) {
    outcome.result = ApplyOutcome::Result::kPastEnd;
    return outcome;
  }
  // Only the Old length is compared. An empty Old matches whatever is there, so New is then
  // written unchecked.
  if (std::memcmp(outcome.found, expected.bytes, expected.length) != 0) {
    outcome.result = ApplyOutcome::Result::kMismatch;
    return outcome;
  }
  outcome.result = file.WriteAt(offset, replacement.bytes, replacement.length)
                       ? ApplyOutcome::Result::kApplied
                       : ApplyOutcome::Result::kWriteFailed;
  return outcome;
}

RunStep PlanFixRun(FileSystem& files, ProfileSource& profile,
                   const std::u16string& source_path,
                   const std::optional<std::u16string>& database, RunPlan* plan) {
  plan->source_path = source_path;
  if (source_path.size() > kMaxPath)
    return {ExitStatus::kPathTooLong, msg::ShownSourcePath(source_path)};
  if (!files.Exists(source_path))
    return {ExitStatus::kNotExist, source_path};
  const auto parts = SplitPath(source_path);
  if (!parts) return {ExitStatus::kPathTooLong, source_path};
  plan->parts = *parts;

  if (database) {
    plan->database = *database;
  } else {
    bool database_cut = false;
    plan->database = LocateFixDatabase(files, &database_cut);
    if (database_cut || plan->database.size() > kMaxPath)
      return {ExitStatus::kPathTooLong, plan->database};
  }
  plan->count = ReadFixCount(profile, plan->database, plan->parts.base);
  // A section without a positive count ends the run here, before an output name is made.
  if (plan->count < 1) return {ExitStatus::kNoFixInformation};

  plan->output_path = FixedName(plan->parts);
  // The output name is longer than the source's, so it needs its own check: A12.exe gains 6 units
  // as A12_Fixed.exe, and a source of 254 units would thus give 260, over the limit of 259.
  if (plan->output_path.size() > kMaxPath)
    return {ExitStatus::kPathTooLong, plan->output_path};
  return {};
}

RunStep CheckBinding(ProfileSource& profile, ReportSink& report, File& file,
                     const RunPlan& plan, BindingOutcome* outcome) {
  using Result = BindingOutcome::Result;
  *outcome = BindingOutcome();
  outcome->size = file.Size();
  if (!ReadBinding(profile, plan.database, plan.parts.base, &outcome->expected,
                   &outcome->bad_key)) {
    outcome->result = Result::kInvalid;
    return {ExitStatus::kEntryInvalid, outcome->bad_key};
  }
  const Binding& expected = outcome->expected;
  // With neither key given, the result stays kUnbound and the run goes on.
  if (expected.empty()) return {};
  if (expected.size && *expected.size != outcome->size) {
    outcome->result = Result::kSizeDiffers;
    report.Write(msg::SizeDiffers(*expected.size, outcome->size));
    return {ExitStatus::kMismatch};
  }
  if (expected.sha256) {
    outcome->sha256 = Sha256OfFile(file);
    // A file that cannot be hashed is not reported as a mismatch; the step ends with the output
    // path as its subject.
    if (!outcome->sha256) {
      outcome->result = Result::kUnreadable;
      return {ExitStatus::kCannotWrite, plan.output_path};
    }
    if (*outcome->sha256 != *expected.sha256) {
      outcome->result = Result::kSha256Differs;
      report.Write(
          msg::Sha256Differs(FormatSha256(*expected.sha256), FormatSha256(*outcome->sha256)));
      return {ExitStatus::kMismatch};
    }
  }
  outcome->result = Result::kMatches;
  return {};
}

RunStep ApplyFixes(ProfileSource& profile, ReportSink& report, File& file,
                   const RunPlan& plan, EntryObserver* observer) {
  ImageMap map;
  // Only kNoMemory stops the run; after another result the map is used as LoadImageMap left it.
  if (LoadImageMap(file, &map) == LoadImageResult::kNoMemory)
    return {ExitStatus::kSectionTableNoMemory};
  report.Write(msg::ImageBase(map.image_base));
  report.Write(msg::NumberOfSections(map.section_count));

  const auto count = static_cast<EntryNumber>(std::max<int32_t>(plan.count, 0));
  EntryOutcome outcome;
  for (EntryNumber n = 1; n <= count; ++n) {
    // Starting afresh keeps the offset, bad key or found bytes of the previous entry out of this
    // one's outcome.
    outcome = EntryOutcome();
    outcome.number = n;
    report.Write(msg::FixHeading(n));
    if (!ReadFixEntry(profile, plan.database, plan.parts.base, n, &outcome.entry,
                      &outcome.bad_key)) {
      outcome.valid = false;
      if (observer) observer->OnEntry(outcome);
      return {ExitStatus::kEntryInvalid, outcome.bad_key};
    }
    const FixEntry& entry = outcome.entry;
    // A file address is taken as it stands; a virtual one is replaced below by the lookup's
    // result, which may be nullopt.
    outcome.offset = entry.address.value;
    if (entry.address.kind == AddressKind::kVirtual) {
      report.Write(msg::VirtualAddress(entry.address.value));
      const VirtualAddressLookup found = LookUpVirtualAddress(map, entry.address.value);
      outcome.offset = found.offset;
      if (found.uninitialised) outcome.zero_filled_section = found.uninitialised->Name();
    }
    report.Write(msg::FileAddress(outcome.offset.value_or(0)));
    // An address that no section holds has no offset to check at all.
    if (outcome.offset) outcome.apply = ApplyFixEntry(file, *outcome.offset, entry);
    // The observer hears of the entry before a failure returns, so it also sees the one that stops
    // the run.
    if (observer) observer->OnEntry(outcome);
    if (!outcome.offset) return {ExitStatus::kMismatch};
    switch (outcome.apply.result) {
      case ApplyOutcome::Result::kMismatch:
      case ApplyOutcome::Result::kPastEnd:
        // Entries applied earlier in the loop stay written; nothing is rolled back.
        return {ExitStatus::kMismatch};
      case ApplyOutcome::Result::kWriteFailed:
        return {ExitStatus::kCannotWrite, plan.output_path};
      case ApplyOutcome::Result::kApplied:
        report.Write(msg::Overwrite(entry.new_bytes.length, entry.memo));
        break;
    }
  }
  return {};
}

}  // namespace kestrel
