// What a section kestrel-diff makes must be before it is made: named so
// that a run finds it, and leaving alone what tells whether a PE image is
// intact.
#ifndef KESTREL_DIFF_SECTION_RULES_H_
#define KESTREL_DIFF_SECTION_RULES_H_

#include <cstdint>
#include <map>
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

// The first of `runs`, changes to `file`, that touches the PE CheckSum
// field, the certificate table entry or the certificate table, described;
// nullopt when none does.
std::optional<std::u16string> TouchesIntegrity(File& file, const std::vector<ByteRange>& runs);

// The runs of bytes that `changes` (offset -> byte) change in `file`.
std::vector<ByteRange> ChangedRuns(std::string_view file, const std::map<uint64_t, uint8_t>& changes);

}  // namespace kestrel

#endif  // KESTREL_DIFF_SECTION_RULES_H_
