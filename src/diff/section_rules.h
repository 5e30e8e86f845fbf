// What a section kestrel-diff makes must be before it is made: named so
// that a run finds it, and leaving alone what tells whether a PE image is
// intact.
#ifndef KESTREL_DIFF_SECTION_RULES_H_
#define KESTREL_DIFF_SECTION_RULES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diff/entries.h"
#include "platform/platform.h"

namespace kestrel {

// The section of a file, as `kestrel FILE` looks it up.
struct SectionNaming {
  std::u16string name;   // as a database reads it
  // A path a run can be given for the file, with the same base name.
  std::u16string image;
  // Why no section header can name it so that a run finds it; then the
  // rest is unset.
  std::optional<std::u16string> why_not;
};

// The section of the file at `path`, or named `section` when given.
SectionNaming NameSection(const std::u16string& path, const std::optional<std::u16string>& section);

// The first change to `file`, its first `size` bytes, that touches the PE
// CheckSum field, the certificate table entry or the certificate table,
// described; nullopt when none does. `changed(offset)` tells whether a
// byte changes. Of the parts a run of changed bytes touches, the first in
// file order is named, at its first changed byte. Only the bytes of those
// parts and of the runs through them are asked about.
std::optional<std::u16string> TouchesIntegrity(File& file, uint64_t size,
                                               const std::function<bool(uint64_t)>& changed);

}  // namespace kestrel

#endif  // KESTREL_DIFF_SECTION_RULES_H_
