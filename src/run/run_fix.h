// The whole run: input path, database lookup, copy, and the verified fixes.
#ifndef KESTREL_RUN_RUN_FIX_H_
#define KESTREL_RUN_RUN_FIX_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixdb/fix_entry.h"
#include "platform/platform.h"
#include "run/path_parts.h"

namespace kestrel {

// Exit statuses; scripts rely on these values.
enum ExitStatus : int {
  kStatusOk = 0,
  kStatusNotExist = 1,
  kStatusCannotCopy = 2,
  kStatusCannotOpen = 3,  // kept for scripts; the copy is no longer reopened
  kStatusNoMemory = 4,
  kStatusCannotWrite = 5,
  kStatusPathTooLong = 6,
  kStatusOutOfMemory = 7,
  kStatusNoFixInformation = 101,
  kStatusMismatch = 102,
  kStatusEntryInvalid = 103,
};

// Paths hold at most this many UTF-16 units.
inline constexpr size_t kMaxPath = 259;

enum class ApplyResult { kApplied, kMismatch, kWriteFailed };

// Verify-then-write of one entry: the Old bytes must all lie inside the file
// and equal what is there, and the New bytes must fit inside it too (a fix
// never changes the image's size), before the New bytes are written.
ApplyResult ApplyFixEntry(File& file, uint64_t offset, const FixEntry& entry);

// What a run settles before anything touches the disk.
struct RunPlan {
  std::u16string source_path;
  PathParts parts;  // parts.base is the section name
  std::u16string database;
  int32_t count = 0;
  std::u16string output_path;
};

// Settles the plan for `source_path` with the database beside the
// executable, or at `database` when given. Returns kStatusOk to go on, or
// the status of the run, whose message has been written.
int PlanFixRun(Platform& platform, const std::u16string& source_path,
               const std::optional<std::u16string>& database, RunPlan* plan);

// What became of one entry of ApplyFixes, for a caller that reports on each.
struct EntryOutcome {
  int64_t number = 0;
  bool valid = true;       // false: `bad_key` could not be parsed
  std::u16string bad_key;
  FixEntry entry;          // as read, when valid
  std::optional<uint64_t> offset;  // nullopt: a VA that no section holds
  ApplyResult result = ApplyResult::kMismatch;
};
class EntryObserver {
 public:
  virtual ~EntryObserver() = default;
  virtual void OnEntry(const EntryOutcome& outcome) = 0;
};

// Loads the image map of `file`, reports it, and verifies and writes the
// plan's entries in order, stopping at the first that fails. Returns
// kStatusOk or the failing status, whose message has been written.
int ApplyFixes(Platform& platform, File& file, const RunPlan& plan,
               EntryObserver* observer = nullptr);

// The program: `arguments` holds the program's name first. Returns the exit
// status; the report goes to platform.Write.
int RunFix(Platform& platform, const std::vector<std::u16string>& arguments);

}  // namespace kestrel

#endif  // KESTREL_RUN_RUN_FIX_H_
