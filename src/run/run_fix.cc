#include "run/run_fix.h"

#include <cstring>
#include <new>
#include <optional>

#include "fixdb/database.h"
#include "image/image_map.h"
#include "run/messages.h"
#include "run/usage.h"

namespace kestrel {

ApplyResult ApplyFixEntry(File& file, uint64_t offset, const FixEntry& entry) {
  const uint64_t size = file.Size();
  const BytePattern& expected = entry.old_bytes;
  const BytePattern& replacement = entry.new_bytes;
  if (offset >= size || expected.length > size - offset ||
      replacement.length > size - offset) {
    return ApplyResult::kMismatch;
  }
  uint8_t found[BytePattern::kCapacity];
  if (file.ReadAt(offset, found, expected.length) != expected.length ||
      std::memcmp(found, expected.bytes, expected.length) != 0) {
    return ApplyResult::kMismatch;
  }
  if (!file.WriteAt(offset, replacement.bytes, replacement.length))
    return ApplyResult::kWriteFailed;
  return ApplyResult::kApplied;
}

int PlanFixRun(Platform& platform, const std::u16string& source_path,
               const std::optional<std::u16string>& database, RunPlan* plan) {
  plan->source_path = source_path;
  if (source_path.size() > kMaxPath) {
    platform.Write(msg::SourcePathTooLong(source_path));
    return kStatusPathTooLong;
  }
  if (!platform.Exists(source_path)) {
    platform.Write(msg::FileNotExist(source_path));
    return kStatusNotExist;
  }
  const auto parts = SplitPath(source_path);
  if (!parts) {
    platform.Write(msg::PathTooLong(source_path));
    return kStatusPathTooLong;
  }
  plan->parts = *parts;

  if (database) {
    plan->database = *database;
  } else {
    bool database_cut = false;
    plan->database = LocateFixDatabase(platform, &database_cut);
    if (database_cut || plan->database.size() > kMaxPath) {
      platform.Write(msg::PathTooLong(plan->database));
      return kStatusPathTooLong;
    }
  }
  plan->count = ReadFixCount(platform, plan->database, plan->parts.base);
  if (plan->count < 1) {
    platform.Write(msg::NoFixInformation());
    return kStatusNoFixInformation;
  }

  plan->output_path = FixedName(plan->parts);
  if (plan->output_path.size() > kMaxPath) {
    platform.Write(msg::PathTooLong(plan->output_path));
    return kStatusPathTooLong;
  }
  return kStatusOk;
}

int ApplyFixes(Platform& platform, File& file, const RunPlan& plan,
               EntryObserver* observer) {
  ImageMap map;
  if (LoadImageMap(file, &map) == LoadImageResult::kNoMemory) {
    platform.Write(msg::CannotAllocSections());
    return kStatusNoMemory;
  }
  platform.Write(msg::ImageBase(map.image_base));
  platform.Write(msg::NumberOfSections(map.section_count));

  EntryOutcome outcome;
  for (int64_t n = 1; n <= plan.count; ++n) {
    outcome = EntryOutcome();
    outcome.number = n;
    platform.Write(msg::FixHeading(static_cast<uint64_t>(n)));
    if (!ReadFixEntry(platform, plan.database, plan.parts.base, n, &outcome.entry,
                      &outcome.bad_key)) {
      outcome.valid = false;
      if (observer) observer->OnEntry(outcome);
      platform.Write(msg::EntryInvalid(outcome.bad_key));
      return kStatusEntryInvalid;
    }
    const FixEntry& entry = outcome.entry;
    outcome.offset = entry.address.value;
    if (entry.address.kind == AddressKind::kVirtual) {
      platform.Write(msg::VirtualAddress(entry.address.value));
      outcome.offset = VirtualToFileOffset(map, entry.address.value);
    }
    platform.Write(msg::FileAddress(outcome.offset.value_or(0)));
    // An address that no section holds has no offset to check at all.
    outcome.result = outcome.offset ? ApplyFixEntry(file, *outcome.offset, entry)
                                    : ApplyResult::kMismatch;
    if (observer) observer->OnEntry(outcome);
    switch (outcome.result) {
      case ApplyResult::kMismatch:
        platform.Write(msg::ContentNotMatch());
        return kStatusMismatch;
      case ApplyResult::kWriteFailed:
        platform.Write(msg::CannotWrite(plan.output_path));
        return kStatusCannotWrite;
      case ApplyResult::kApplied:
        platform.Write(msg::Overwrite(entry.new_bytes.length, entry.memo));
        break;
    }
  }
  return kStatusOk;
}

namespace {

int Run(Platform& platform, const std::vector<std::u16string>& arguments) {
  if (const auto answered = AnswerInfoRequest(platform, arguments)) return *answered;
  std::u16string source_path;
  if (arguments.size() >= 2) {
    source_path = arguments[1];
  } else {
    platform.Write(msg::Prompt());
    source_path = platform.ReadLine(kMaxPath).value_or(u"");
  }
  RunPlan plan;
  const int planned = PlanFixRun(platform, source_path, std::nullopt, &plan);
  if (planned != kStatusOk) return planned;

  // Until Publish succeeds the output name holds what it held before; an
  // unpublished copy takes that with it when it goes.
  std::unique_ptr<NewCopy> copy = platform.CopyToNew(plan.source_path, plan.output_path);
  if (!copy) {
    platform.Write(msg::CannotCopy());
    return kStatusCannotCopy;
  }
  const int status = ApplyFixes(platform, *copy, plan);
  if (status != kStatusOk) return status;
  if (!copy->Publish()) {
    platform.Write(msg::CannotWrite(plan.output_path));
    return kStatusCannotWrite;
  }
  platform.Write(msg::Completed(plan.output_path));
  return kStatusOk;
}

}  // namespace

int RunFix(Platform& platform, const std::vector<std::u16string>& arguments) {
  // Memory is asked for in many places (a database is read whole); running
  // out anywhere ends the run with its own message, never an abort.
  try {
    return Run(platform, arguments);
  } catch (const std::bad_alloc&) {
  }
  // Unwound, the run's memory is back; if even the message cannot be had,
  // the status still says it.
  try {
    platform.Write(msg::CannotAlloc());
  } catch (const std::bad_alloc&) {
  }
  return kStatusOutOfMemory;
}

}  // namespace kestrel
