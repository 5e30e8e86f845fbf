// The hidden files a copy or a new version lives in before it takes its
// name, and the sweep that removes those that killed runs left behind. Their
// names prove them Kestrel's (publish/temp_name.h); modes could not, for
// files on FAT and exFAT have the mount's mode, not their own.
#ifndef KESTREL_PUBLISH_POSIX_TEMP_NAMES_H_
#define KESTREL_PUBLISH_POSIX_TEMP_NAMES_H_

#include <sys/types.h>

#include <string>

#include "publish/temp_name.h"

namespace kestrel::posix {

// A fresh temporary name; empty, with errno set, when none can be proved.
std::string TemporaryName();

// Removes what runs that were killed left in `dir`: regular files of a
// temporary name that have one link, are owned by `owner` (whom the file
// system shows as the owner of this run's own file) and that no run holds
// locked.
void SweepAbandoned(int dir, uid_t owner);

}  // namespace kestrel::posix

#endif  // KESTREL_PUBLISH_POSIX_TEMP_NAMES_H_
