#include "run/run_fix.h"

#include <cstring>
#include <optional>

#include "fixdb/database.h"
#include "image/image_map.h"
#include "run/messages.h"
#include "run/path_parts.h"
#include "run/usage.h"

namespace kestrel {

ApplyResult ApplyFixEntry(File& file, uint64_t offset, const FixEntry& entry) {
  if (offset >= file.Size()) return ApplyResult::kMismatch;
  const BytePattern& expected = entry.old_bytes;
  uint8_t found[BytePattern::kCapacity];
  if (file.ReadAt(offset, found, expected.length) != expected.length ||
      std::memcmp(found, expected.bytes, expected.length) != 0) {
    return ApplyResult::kMismatch;
  }
  if (!file.WriteAt(offset, entry.new_bytes.bytes, entry.new_bytes.length))
    return ApplyResult::kWriteFailed;
  return ApplyResult::kApplied;
}

namespace {

// Runs the fix loop on the open copy; returns the exit status.
int ApplyAll(Platform& platform, File& copy, const ImageMap& map,
             const std::u16string& database, const std::u16string& section,
             int32_t count, const std::u16string& output_path) {
  FixEntry entry;
  std::u16string bad_key;
  for (int64_t n = 1; n <= count; ++n) {
    platform.Write(msg::FixHeading(static_cast<uint64_t>(n)));
    if (!ReadFixEntry(platform, database, section, n, &entry, &bad_key)) {
      platform.Write(msg::EntryInvalid(bad_key));
      return kStatusEntryInvalid;
    }
    std::optional<uint64_t> offset = entry.address.value;
    if (entry.address.kind == AddressKind::kVirtual) {
      platform.Write(msg::VirtualAddress(entry.address.value));
      offset = VirtualToFileOffset(map, entry.address.value);
    }
    platform.Write(msg::FileAddress(offset.value_or(0)));
    // An address that no section holds has no offset to check at all.
    const ApplyResult result = offset ? ApplyFixEntry(copy, *offset, entry)
                                      : ApplyResult::kMismatch;
    switch (result) {
      case ApplyResult::kMismatch:
        platform.Write(msg::ContentNotMatch());
        return kStatusMismatch;
      case ApplyResult::kWriteFailed:
        platform.Write(msg::CannotWrite(output_path));
        return kStatusCannotWrite;
      case ApplyResult::kApplied:
        platform.Write(msg::Overwrite(entry.new_bytes.length, entry.memo));
        break;
    }
  }
  return kStatusOk;
}

}  // namespace

int RunFix(Platform& platform, const std::vector<std::u16string>& arguments) {
  if (const auto answered = AnswerInfoRequest(platform, arguments)) return *answered;
  std::u16string source_path;
  if (arguments.size() >= 2) {
    source_path = arguments[1];
  } else {
    platform.Write(msg::Prompt());
    source_path = platform.ReadLine().value_or(u"");
  }
  if (source_path.size() > kMaxPath) {
    platform.Write(msg::PathTooLong(source_path));
    return kStatusPathTooLong;
  }
  if (!platform.Exists(source_path)) {
    platform.Write(msg::FileNotExist(source_path));
    return kStatusNotExist;
  }
  const PathParts parts = SplitPath(source_path);

  bool database_cut = false;
  const std::u16string database = LocateFixDatabase(platform, &database_cut);
  if (database_cut || database.size() > kMaxPath) {
    platform.Write(msg::PathTooLong(database));
    return kStatusPathTooLong;
  }
  const int32_t count = ReadFixCount(platform, database, parts.base);
  if (count < 1) {
    platform.Write(msg::NoFixInformation());
    return kStatusNoFixInformation;
  }

  const std::u16string output_path = FixedName(parts);
  if (output_path.size() > kMaxPath) {
    platform.Write(msg::PathTooLong(output_path));
    return kStatusPathTooLong;
  }
  if (!platform.CopyReplacing(source_path, output_path)) {
    platform.Write(msg::CannotCopy());
    return kStatusCannotCopy;
  }
  std::unique_ptr<File> copy = platform.OpenForUpdate(output_path);
  if (!copy) {
    platform.Write(msg::CannotOpen(output_path));
    return kStatusCannotOpen;
  }

  ImageMap map;
  if (LoadImageMap(*copy, &map) == LoadImageResult::kNoMemory) {
    copy->Close();
    platform.Write(msg::CannotAllocSections());
    return kStatusNoMemory;
  }
  platform.Write(msg::ImageBase(map.image_base));
  platform.Write(msg::NumberOfSections(map.section_count));

  const int status = ApplyAll(platform, *copy, map, database, parts.base,
                              count, output_path);
  const bool closed = copy->Close();
  if (status != kStatusOk) return status;
  if (!closed) {
    platform.Write(msg::CannotWrite(output_path));
    return kStatusCannotWrite;
  }
  platform.Write(msg::Completed(output_path));
  return kStatusOk;
}

}  // namespace kestrel
