// What a run that could not finish leaves at its output name, on every
// platform: it was to replace what the name held when it began, so that
// goes, and so does its own copy where the name already holds it; a result
// another run published there meanwhile stays.
#ifndef KESTREL_PUBLISH_DISCARD_POLICY_H_
#define KESTREL_PUBLISH_DISCARD_POLICY_H_

#include <optional>

#include "platform/file_id.h"

namespace kestrel {

// Whether an unfinished run removes the file now at its output name
// (`at_name`; nullopt when there is none), given the run's own copy and
// what the name held when the run began.
inline bool DiscardTakesName(const std::optional<FileId>& at_name,
                             const std::optional<FileId>& own,
                             const std::optional<FileId>& earlier) {
  return at_name && ((own && *at_name == *own) || (earlier && *at_name == *earlier));
}

}  // namespace kestrel

#endif  // KESTREL_PUBLISH_DISCARD_POLICY_H_
