// Checks a fix database line by line for the mistakes that make a run fail
// or write bytes its author did not mean. The file is read by the same
// reader, and its values judged by the same parsers, as a run reads them;
// the check itself never changes what a run does.
#ifndef KESTREL_CHECK_LINT_H_
#define KESTREL_CHECK_LINT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/finding.h"
#include "profile/profile.h"

namespace kestrel {

// Lints the database's raw bytes in one pass; the findings are sorted by
// line. The file as read is handed back in `profile` for later lookups.
// Time and memory grow linearly with the file, whatever it holds.
std::vector<Finding> LintDatabase(std::string bytes, ProfileFile* profile);

// Where the first section named `section` lies (matched ignoring ASCII
// case, as a run matches it): its header line and the first line of each
// of its keys, by lower-cased name.
struct SectionLines {
  std::optional<size_t> header;
  std::unordered_map<std::u16string, size_t> keys;
};
SectionLines FindSectionLines(const ProfileFile& profile, std::u16string_view section);

}  // namespace kestrel

#endif  // KESTREL_CHECK_LINT_H_
