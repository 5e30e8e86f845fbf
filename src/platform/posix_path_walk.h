// Walking a path the way the kernel resolves it, links included, to see
// which directory entries it passes through.
#ifndef KESTREL_PLATFORM_POSIX_PATH_WALK_H_
#define KESTREL_PLATFORM_POSIX_PATH_WALK_H_

#include <optional>
#include <string>

namespace kestrel::posix {

// `directory` + "/" + `name`, without doubling the root's slash.
std::string Join(const std::string& directory, const std::string& name);

// Whether resolving `path` goes through the directory entry `entry` (an
// absolute path whose directory part has no links): replacing that entry
// would then change what `path` names. Links are followed as the kernel
// follows them, at the end of the path and inside it.
bool ResolvesThrough(const std::string& path, const std::string& entry);

// The real path (links resolved) of the executable a command word names:
// a word with a slash is taken from the working directory, any other is
// looked for along PATH. nullopt when none is found.
std::optional<std::string> FindExecutable(const char* word);

}  // namespace kestrel::posix

#endif  // KESTREL_PLATFORM_POSIX_PATH_WALK_H_
