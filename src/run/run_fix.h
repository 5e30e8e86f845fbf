// The whole run: input path, database lookup, copy, and the verified fixes.
#ifndef KESTREL_RUN_RUN_FIX_H_
#define KESTREL_RUN_RUN_FIX_H_

#include <cstdint>
#include <string>
#include <vector>

#include "fixdb/fix_entry.h"
#include "platform/platform.h"

namespace kestrel {

// Exit statuses; scripts rely on these values.
enum ExitStatus : int {
  kStatusOk = 0,
  kStatusNotExist = 1,
  kStatusCannotCopy = 2,
  kStatusCannotOpen = 3,
  kStatusNoMemory = 4,
  kStatusCannotWrite = 5,
  kStatusPathTooLong = 6,
  kStatusNoFixInformation = 101,
  kStatusMismatch = 102,
  kStatusEntryInvalid = 103,
};

// Paths hold at most this many UTF-16 units.
inline constexpr size_t kMaxPath = 259;

enum class ApplyResult { kApplied, kMismatch, kWriteFailed };

// Verify-then-write of one entry: the Old bytes must all lie inside the file
// and equal what is there before the New bytes are written.
ApplyResult ApplyFixEntry(File& file, uint64_t offset, const FixEntry& entry);

// The program: `arguments` holds the program's name first. Returns the exit
// status; the report goes to platform.Write.
int RunFix(Platform& platform, const std::vector<std::u16string>& arguments);

}  // namespace kestrel

#endif  // KESTREL_RUN_RUN_FIX_H_
