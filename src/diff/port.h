// kestrel-diff --port: the section that applies the fixes of one build of a
// file (OLD) to the next (NEW). Each fix is placed in NEW where the code
// around it moved, and only where everything around it says one thing: a
// fix that nothing places, or that two witnesses place apart, is not
// guessed.
#ifndef KESTREL_DIFF_PORT_H_
#define KESTREL_DIFF_PORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/dry_run.h"
#include "diff/diff.h"
#include "diff/make_section.h"
#include "diff/section_text.h"
#include "image/image_map.h"
#include "run/written_bytes.h"

namespace kestrel {

struct PortedEntries {
  // The entries of the section for NEW, in the order of OLD's.
  std::vector<WrittenEntry> entries;
  // What a run with them writes over NEW.
  WrittenBytes changes;
  // Why entries cannot be placed, one line for each such entry ("entry 3:
  // no context of it occurs in NEW"); the rest is empty then.
  std::vector<std::u16string> refusals;
  // The work of counting the windows in both files, for tests.
  uint64_t steps = 0;
};

// Places every entry of `old_run`, a dry run of OLD's section on
// `old_file` that ends with status 0, in `new_file`, whose sections
// `new_map` holds. An entry goes where the alignment of the two files
// (match/alignment.h) says the code around it moved, and only where its
// Old bytes are there and every window around it (its bytes with bytes of
// OLD around them, 32 bytes at most) that occurs once in OLD and once in
// NEW says the same place. The entry for NEW checks the smallest such
// window's bytes as the run will find them there (its own bytes, where no
// window is unique), and writes the old entry's New bytes within them.
// Each file is read in a few passes, for all entries together.
// The refusals name the files `old_name` and `new_name`.
PortedEntries PortEntries(std::string_view old_file, const DryRun& old_run,
                          std::string_view new_file, const ImageMap& new_map,
                          const std::u16string& old_name, const std::u16string& new_name);

// The program's --port: the section `kestrel OLD` uses, read from the
// database `from` (else the one `kestrel OLD` reads), must make OLD's
// fixed copy (a dry run ending with status 0); its entries are placed in
// NEW, and the section for NEW, bound to NEW, is made and published as a
// diff's is. `request` names OLD first and NEW second.
DiffExit PortSection(Platform& platform, ReportSink& errors, const SectionRequest& request,
                     const std::optional<std::u16string>& from);

}  // namespace kestrel

#endif  // KESTREL_DIFF_PORT_H_
