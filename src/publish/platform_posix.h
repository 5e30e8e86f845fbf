// The Platform the programs run on POSIX: the system's plain services
// (platform/platform_posix.h) with this room's crash-safe publication of
// the copy and of a database's next version.
#ifndef KESTREL_PUBLISH_PLATFORM_POSIX_H_
#define KESTREL_PUBLISH_PLATFORM_POSIX_H_

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/platform_posix.h"

namespace kestrel {

class PosixPlatform : public PosixSystem {
 public:
  // Makes every terminating signal remove a copy's temporary name on the
  // way out. One per process.
  PosixPlatform();

  std::unique_ptr<NewVersion> BeginNewVersion(const std::u16string& path,
                                              OtherNames other_names,
                                              NewVersionError* error) override;
  std::unique_ptr<NewCopy> CopyToNew(const std::u16string& from,
                                     const std::u16string& to) override;
  CopyRefusal ForeseeCopyRefusal(const std::u16string& from,
                                 const std::u16string& to) override;
};

}  // namespace kestrel

#endif  // KESTREL_PUBLISH_PLATFORM_POSIX_H_
