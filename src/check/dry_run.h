// What `kestrel IMAGE` would do, found by running the tool's own plan and
// fix steps on the image read-only, with the writes held in memory: the
// same section, address conversion and checks, and no file created or
// written.
#ifndef KESTREL_CHECK_DRY_RUN_H_
#define KESTREL_CHECK_DRY_RUN_H_

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixdb/fix_entry.h"
#include "image/pe_integrity.h"
#include "image/relocations.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "run/already_fixed.h"
#include "run/written_bytes.h"
#include "run/steps.h"

namespace kestrel {

// An image read through `base`, with every write kept in memory, so that
// later entries see earlier entries' bytes exactly as in a real run while
// the file itself is never written.
class OverlayFile : public File {
 public:
  explicit OverlayFile(File& base) : base_(base) {}
  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override;
  // Takes writes inside the image only; a fix never writes past its end.
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override;
  uint64_t Size() const override { return base_.Size(); }

  // Every byte written so far.
  const WrittenBytes& written() const { return written_; }
  WrittenBytes TakeWritten() { return std::move(written_); }

 private:
  // The piece of the image read last (never written: writes are kept
  // apart), for the few bytes each entry reads.
  static constexpr size_t kChunk = 64 * 1024;
  std::vector<uint8_t> chunk_;
  uint64_t chunk_at_ = 0;
  size_t chunk_size_ = 0;
  bool chunk_ready_ = false;
  File& base_;
  WrittenBytes written_;
};

// An entry that would change bytes the loader may rewrite when it moves the
// image, or bytes of which that cannot be told.
struct RelocatedChange {
  EntryNumber number = 0;
  RelocationsMet met;
};

// What the run would find for one entry.
enum class Verdict {
  kWouldApply,      // the Old bytes are there; the New bytes would be written
  kAlreadyApplied,  // the New bytes are there and the Old bytes are not
  kMismatch,        // other bytes are there
  kInvalid,         // an Addr, Old or New key cannot be parsed
  kNoSection,       // a virtual address that no section holds
  kPastEnd,         // the offset, or the Old or New bytes, reach past the end
};

struct DryRunEntry {
  EntryNumber number = 0;
  Verdict verdict = Verdict::kMismatch;
  std::u16string bad_key;          // with kInvalid
  FixEntry entry;                  // as read, unless kInvalid
  std::optional<uint64_t> offset;  // none with kInvalid and kNoSection
  // With kNoSection: the section whose uninitialised part holds the VA.
  std::string zero_filled_section;
  // At the offset before this entry: as many bytes as the longer of Old and
  // New, or as the image still holds there.
  std::vector<uint8_t> found;
  // With kAlreadyApplied and kMismatch: the last entry of this run that
  // wrote any of the bytes found.
  std::optional<EntryNumber> written_by;
  // With kPastEnd, for a file offset: where the address lies read as a VA,
  // when the entry's bytes fit in the image there.
  std::optional<uint64_t> as_virtual;
  // With kWouldApply and kMismatch: how often the Old bytes occur in the
  // image as it is, and the first place other than the entry's offset.
  std::optional<uint64_t> old_count;
  std::optional<uint64_t> old_elsewhere;
};

struct DryRun {
  ExitStatus status = ExitStatus::kOk;  // the exit status the run would end with
  std::u16string message;  // its last message, one line; "Fix Completed!" for 0
  std::u16string report;   // everything the run would print, when kept
  // The bytes the run would write into its copy: with status 0, what makes
  // the image into the copy it would publish.
  WrittenBytes written;
  bool planned = false;           // the section and its Count were found
  uint64_t image_size = 0;        // once the image was opened
  RunPlan plan;                   // as far as the run got
  // Once the image was opened: its Size and SHA256 checked as the run
  // checks the copy's, and its own SHA-256, hashed whatever the section
  // binds, for the lines that would bind it.
  std::optional<BindingOutcome> binding;
  std::optional<Sha256Digest> image_sha256;
  // Each entry the run would reach; a deque, so that a section of a million
  // entries grows without moving them or asking for one block of them all.
  std::deque<DryRunEntry> entries;
  // With status 102: which entries' New bytes the image holds already, when
  // every entry can be read.
  std::optional<FixedState> fixed;
  // The system's reason when the image could not be opened.
  std::u16string unreadable_because;
  // Why the copy would be refused, when the image can be read.
  CopyRefusal copy_refusal = CopyRefusal::kNone;

  // Once the image was opened, when it is a PE image: where its CheckSum
  // and certificate table lie, and the CheckSum its bytes call for.
  std::optional<PeIntegrity> pe;
  uint32_t image_checksum = 0;
  // With status 0 and a PE image: the copy's CheckSum field, and the
  // CheckSum the copy's bytes call for.
  uint32_t copy_checksum_stored = 0;
  uint32_t copy_checksum = 0;

  // Once the image was opened, when it is a PE image: the base relocation
  // table of the copy the run would make (a section may rewrite it), and
  // the entries whose changed bytes it rewrites or leaves in doubt, in
  // entry order. `changes_mapped` tells that some entry changes a
  // byte that is loaded, which a table that cannot be read leaves in doubt.
  std::optional<RelocationTable> relocations;
  std::vector<RelocatedChange> relocated;
  bool changes_mapped = false;

  // The run would find no file to fix.
  bool ImageMissing() const { return status == ExitStatus::kNotExist; }
  // The image cannot be opened for reading: once planned, nothing else
  // but a refusal the platform foresees makes a dry run end as a failed copy.
  bool ImageUnreadable() const {
    return planned && status == ExitStatus::kCannotCopy && copy_refusal == CopyRefusal::kNone;
  }
};

// The run of `kestrel image`, with the database at `database` when given
// and otherwise beside the executable, through the same file system and
// database reading as a run; the report is kept in the result and no copy
// is ever made. With `examine`, the image is read once more for what only
// all of its bytes tell (its CheckSum, how often each Old occurs); a caller
// that wants only the bytes a run writes does without that pass, and
// without `keep_report`, without the text a run of a large section prints.
DryRun DryRunImage(FileSystem& files, ProfileSource& profile, const std::u16string& image,
                   const std::optional<std::u16string>& database, bool examine = true,
                   bool keep_report = true);

// "kestrel would end with status 102: File's Original Content Not Match!":
// how the run ends, as every report of a dry run tells it.
std::u16string EndingText(const DryRun& run);

// The entries after the one a failed run stopped at: the first and last
// number, or nullopt when every entry was reached.
struct EntryRange {
  EntryNumber first = 0;
  EntryNumber last = 0;
};
std::optional<EntryRange> NotReached(const DryRun& run);

}  // namespace kestrel

#endif  // KESTREL_CHECK_DRY_RUN_H_
