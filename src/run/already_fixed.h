// Whether a file that a run refuses already holds what the run would have
// written. A BIOS file fixed before (a _Fixed copy renamed back, or one
// fixed last year) ends with status 102 like a wrong file; the tools that
// help people (the checker, kestrel-diff) tell the two apart with this,
// while the run's own report stays as scripts know it.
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
  // Every entry is applied: the file is already fixed by the section.
  bool All() const { return not_applied.empty() && !applied.empty(); }
};

// Reads every entry of the plan's section, 1 to Count, and looks for its
// New bytes in `file`. nullopt when an entry cannot be read, where a run
// would end with status 103 instead. Of the file it reads the section
// table and the entries' bytes only: a run that ended with status 102 has
// read as much already, or hashed the whole file.
std::optional<FixedState> FindFixedState(ProfileSource& profile, File& file,
                                         const RunPlan& plan);

}  // namespace kestrel

#endif  // KESTREL_RUN_ALREADY_FIXED_H_
