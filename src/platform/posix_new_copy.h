// The POSIX new-copy protocol: a complete copy of the input, patched while
// it has no name of its own and then given the output name in one step.
#ifndef KESTREL_PLATFORM_POSIX_NEW_COPY_H_
#define KESTREL_PLATFORM_POSIX_NEW_COPY_H_

#include <memory>
#include <string>

#include "platform/platform.h"

namespace kestrel::posix {

// Platform::CopyToNew and ForeseeCopyRefusal on paths as the kernel takes
// them.
std::unique_ptr<NewCopy> CopyToNew(const std::string& source, const std::string& target);
CopyRefusal ForeseeCopyRefusal(const std::string& source, const std::string& target);

// Platform::BeginNewVersion on a path as the kernel takes it: the same
// protocol, but the name is only ever replaced, never removed.
std::unique_ptr<NewVersion> BeginNewVersion(const std::string& path, NewVersionError* error);

}  // namespace kestrel::posix

#endif  // KESTREL_PLATFORM_POSIX_NEW_COPY_H_
