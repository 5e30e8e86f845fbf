// The Win32 new-copy protocol: a complete copy of the input, patched while
// it has a hidden name and then given the output name in one step.
#ifndef KESTREL_PUBLISH_WIN32_NEW_COPY_H_
#define KESTREL_PUBLISH_WIN32_NEW_COPY_H_

#include <memory>
#include <string>

#include "platform/platform.h"

namespace kestrel::win32 {

// Platform::CopyToNew on extended paths; why it failed in `*why`.
std::unique_ptr<NewCopy> CopyToNew(const std::u16string& source, const std::u16string& target,
                                   std::u16string* why);
// Platform::ForeseeCopyRefusal on extended paths.
CopyRefusal ForeseeCopyRefusal(const std::u16string& source, const std::u16string& target);

}  // namespace kestrel::win32

#endif  // KESTREL_PUBLISH_WIN32_NEW_COPY_H_
