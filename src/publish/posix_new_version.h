// The POSIX protocol of a file's next version: what a program edits for
// its user (a database), replaced whole and only over what was read.
#ifndef KESTREL_PUBLISH_POSIX_NEW_VERSION_H_
#define KESTREL_PUBLISH_POSIX_NEW_VERSION_H_

#include <memory>
#include <string>

#include "platform/platform.h"

namespace kestrel::posix {

// Platform::BeginNewVersion on a path as the kernel takes it; why it failed
// or was refused in `*why`.
std::unique_ptr<NewVersion> BeginNewVersion(const std::string& path, OtherNames other_names,
                                            NewVersionError* error, std::string* why);

}  // namespace kestrel::posix

#endif  // KESTREL_PUBLISH_POSIX_NEW_VERSION_H_
