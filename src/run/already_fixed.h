// Whether a file that a run refuses already holds what the run would have
// written. A BIOS file fixed before (a _Fixed copy renamed back, or one
// fixed last year) ends with status 102 like a wrong file; the tools that
// help people (the checker, kestrel-diff) tell the two apart with this,
// while the run's own report stays as scripts know it. A file that holds
// every New byte yet differs elsewhere, or in size, is neither: a fix
// changes its entries' bytes and nothing else.
#ifndef KESTREL_RUN_ALREADY_FIXED_H_
#define KESTREL_RUN_ALREADY_FIXED_H_

#include <optional>
#include <vector>

#include "fixdb/keys.h"
#include "platform/platform.h"
#include "run/steps.h"

namespace kestrel {

// The entries of a section by whether a file holds their New bytes.
struct FixedState {
  // Entry numbers in order. An entry is applied when the file holds, at its
  // address, the bytes the run would leave there: its New bytes, or a later
  // entry's where that one writes over them. An entry that writes the bytes
  // it expects changes nothing, tells nothing, and is in neither list.
  std::vector<EntryNumber> applied, not_applied;
  // With every entry applied: the file, with the Old bytes of the entries
  // put back, against the section's Size and SHA256. A byte that an entry
  // writes without checking it first (New longer than Old) has no Old to
  // put back and stays as the file holds it.
  enum class Restored { kUnbound, kMatches, kSizeDiffers, kSha256Differs };
  Restored restored = Restored::kUnbound;
  // The file holds the New bytes of every entry.
  bool InPlace() const { return not_applied.empty() && !applied.empty(); }
  // The file is the fixed copy of the file the section was made for: the
  // only claim of "already fixed" any report makes. Only the binding can
  // show it: another build holds a short entry's New bytes at its address
  // by chance often enough to be met on real releases.
  bool All() const { return InPlace() && restored == Restored::kMatches; }
  // Every New byte is in place, and no binding tells a fixed copy from
  // another build that holds them.
  bool Unproven() const { return InPlace() && restored == Restored::kUnbound; }
  // The file may be a fixed copy: what the tools that make sections go by,
  // never to make one that would undo a fix.
  bool Looks() const { return All() || Unproven(); }
  // Every New byte is in place, yet the file is neither the one the section
  // binds nor its fixed copy.
  bool Neither() const { return InPlace() && !Looks(); }
};

// Reads every entry of the plan's section, 1 to Count, and looks for its
// New bytes in `file`. nullopt when an entry or the binding cannot be read,
// where a run would end with status 103 instead, or when the file cannot be
// read whole to hash it. Of the file it reads the section table and the
// entries' bytes, and, only when every entry is applied and the section has
// a SHA256, the whole file once more, a piece at a time.
std::optional<FixedState> FindFixedState(ProfileSource& profile, File& file,
                                         const RunPlan& plan);

}  // namespace kestrel

#endif  // KESTREL_RUN_ALREADY_FIXED_H_
