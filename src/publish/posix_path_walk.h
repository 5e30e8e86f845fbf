// Walking a path the way the kernel resolves it, links included, to see
// which directory entries it passes through.
#ifndef KESTREL_PUBLISH_POSIX_PATH_WALK_H_
#define KESTREL_PUBLISH_POSIX_PATH_WALK_H_

#include <string>

namespace kestrel::posix {

// Whether resolving `path` goes through the directory entry `entry` (an
// absolute path whose directory part has no links): replacing that entry
// would then change what `path` names. Links are followed as the kernel
// follows them, at the end of the path and inside it.
bool ResolvesThrough(const std::string& path, const std::string& entry);

}  // namespace kestrel::posix

#endif  // KESTREL_PUBLISH_POSIX_PATH_WALK_H_
