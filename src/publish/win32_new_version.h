// The Win32 protocol of a file's next version: what a program edits for its
// user (a database), replaced whole and only over what was read.
#ifndef KESTREL_PUBLISH_WIN32_NEW_VERSION_H_
#define KESTREL_PUBLISH_WIN32_NEW_VERSION_H_

#include <memory>
#include <string>

#include "platform/platform.h"

namespace kestrel::win32 {

// Platform::BeginNewVersion on an extended path; why it failed or was
// refused in `*why`.
std::unique_ptr<NewVersion> BeginNewVersion(const std::u16string& target, OtherNames other_names,
                                            NewVersionError* error, std::u16string* why);

}  // namespace kestrel::win32

#endif  // KESTREL_PUBLISH_WIN32_NEW_VERSION_H_
