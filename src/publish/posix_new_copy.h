// The POSIX new-copy protocol: a complete copy of the input, patched while
// it has no name of its own and then given the output name in one step.
#ifndef KESTREL_PUBLISH_POSIX_NEW_COPY_H_
#define KESTREL_PUBLISH_POSIX_NEW_COPY_H_

#include <memory>
#include <string>

#include "platform/platform.h"

namespace kestrel::posix {

// Platform::CopyToNew on paths as the kernel takes them; why it failed in
// `*why`.
std::unique_ptr<NewCopy> CopyToNew(const std::string& source, const std::string& target,
                                   std::string* why);
// Platform::ForeseeCopyRefusal on paths as the kernel takes them.
CopyRefusal ForeseeCopyRefusal(const std::string& source, const std::string& target);

}  // namespace kestrel::posix

#endif  // KESTREL_PUBLISH_POSIX_NEW_COPY_H_
