// The Platform the programs run on Windows: the system's plain services
// (platform/platform_win32.h) with this room's crash-safe publication of
// the copy and of a database's next version.
#ifndef KESTREL_PUBLISH_PLATFORM_WIN32_H_
#define KESTREL_PUBLISH_PLATFORM_WIN32_H_

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/platform_win32.h"

namespace kestrel {

class Win32Platform : public Win32System {
 public:
  std::unique_ptr<NewVersion> BeginNewVersion(const std::u16string& path,
                                              OtherNames other_names,
                                              NewVersionError* error) override;
  std::unique_ptr<NewCopy> CopyToNew(const std::u16string& from,
                                     const std::u16string& to) override;
  CopyRefusal ForeseeCopyRefusal(const std::u16string& from,
                                 const std::u16string& to) override;
};

}  // namespace kestrel

#endif  // KESTREL_PUBLISH_PLATFORM_WIN32_H_
