// The steps of a fix run: the plan, the binding check and the verified
// fixes. kestrel's program strings them together; kestrel-check's dry run
// and kestrel-diff's verification take the same steps on an image held
// read-only, so that what they report is what a run does.
#ifndef KESTREL_RUN_STEPS_H_
#define KESTREL_RUN_STEPS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "fixdb/binding.h"
#include "fixdb/fix_entry.h"
#include "platform/platform.h"
#include "run/exit_status.h"
#include "run/messages.h"
#include "run/path_parts.h"

namespace kestrel {

// How one step of a run ended: kOk to go on, or the status the run ends
// with and what its message names (a path, or the key of an invalid
// entry), which the caller reports.
struct RunStep {
  RunStep() = default;
  RunStep(ExitStatus ending, std::u16string named = {})
      : status(ending), subject(std::move(named)) {}
  ExitStatus status = ExitStatus::kOk;
  std::u16string subject;
  bool ok() const { return status == ExitStatus::kOk; }
  // The message that ends the run, as the report prints it.
  std::u16string Message() const { return msg::Ending(status, subject); }
};

// What verify-then-write did with one entry.
struct ApplyOutcome {
  enum class Result {
    kApplied,      // the Old bytes were there and the New bytes are written
    kMismatch,     // other bytes are there; nothing was written
    kPastEnd,      // the offset, or the Old or New bytes, reach past the end
    kWriteFailed,  // the Old bytes were there but writing failed
  };
  Result result = Result::kMismatch;
  // The bytes at the offset before the entry: as many as the longer of Old
  // and New, or as the file still holds there.
  uint8_t found[BytePattern::kCapacity] = {};
  size_t found_length = 0;
};

// Verify-then-write of one entry: the Old bytes must all lie inside the file
// and equal what is there, and the New bytes must fit inside it too (a fix
// never changes the image's size), before the New bytes are written.
ApplyOutcome ApplyFixEntry(File& file, uint64_t offset, const FixEntry& entry);

// What a run settles before anything touches the disk.
struct RunPlan {
  std::u16string source_path;
  PathParts parts;  // parts.base is the section name
  std::u16string database;
  int32_t count = 0;
  std::u16string output_path;
};

// Settles the plan for `source_path` with the database beside the
// executable, or at `database` when given. Writes nothing.
RunStep PlanFixRun(FileSystem& files, ProfileSource& profile,
                   const std::u16string& source_path,
                   const std::optional<std::u16string>& database, RunPlan* plan);

// What the check of a section's Size and SHA256 found on a file.
struct BindingOutcome {
  enum class Result {
    kUnbound,        // neither key: the file is taken on its Old bytes alone
    kMatches,        // each key given matches
    kInvalid,        // `bad_key` cannot be parsed
    kSizeDiffers,
    kSha256Differs,
    kUnreadable,     // the file could not be read whole to hash it
  };
  Result result = Result::kUnbound;
  std::u16string bad_key;               // with kInvalid
  Binding expected;                     // as read, unless kInvalid
  uint64_t size = 0;                    // the file's
  std::optional<Sha256Digest> sha256;   // the file's, when it was hashed
};

// Reads the plan's Size and SHA256 and checks `file` against them, Size
// first; the file is hashed only when a SHA256 is given. A file that
// differs gets its line ("SHA256: expected ..., found ...") in `report`
// before the step's message. A run checks the copy, after it is made and
// before anything in it is read or written, so that the bytes it patches
// are the bytes that were hashed.
RunStep CheckBinding(ProfileSource& profile, ReportSink& report, File& file,
                     const RunPlan& plan, BindingOutcome* outcome);

// What became of one entry of ApplyFixes, for a caller that reports on each.
struct EntryOutcome {
  EntryNumber number = 0;
  bool valid = true;  // false: `bad_key` could not be parsed
  std::u16string bad_key;
  FixEntry entry;                  // as read, when valid
  std::optional<uint64_t> offset;  // nullopt: a VA that no section holds
  // With no offset: the name of the first section whose loaded range takes
  // the VA in, in a part the file has no bytes for; else empty.
  std::string zero_filled_section;
  ApplyOutcome apply;              // when valid and with an offset
};
class EntryObserver {
 public:
  virtual ~EntryObserver() = default;
  virtual void OnEntry(const EntryOutcome& outcome) = 0;
};

// Loads the image map of `file`, reports it to `report`, and verifies and
// writes the plan's entries in order, stopping at the first that fails.
RunStep ApplyFixes(ProfileSource& profile, ReportSink& report, File& file,
                   const RunPlan& plan, EntryObserver* observer = nullptr);

}  // namespace kestrel

#endif  // KESTREL_RUN_STEPS_H_
