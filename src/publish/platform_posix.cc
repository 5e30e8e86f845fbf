#include "publish/platform_posix.h"

#include <string>

#include "platform/posix_file.h"
#include "publish/posix_cleanup.h"
#include "publish/posix_new_copy.h"
#include "publish/posix_new_version.h"

namespace kestrel {

PosixPlatform::PosixPlatform() { posix::InstallCleanupHandlers(); }

std::unique_ptr<NewCopy> PosixPlatform::CopyToNew(const std::u16string& from,
                                                  const std::u16string& to) {
  const auto source = posix::PathBytes(from);
  const auto target = posix::PathBytes(to);
  if (!source || !target) {
    Failed(posix::kNulInName);
    return nullptr;
  }
  std::string why;
  auto copy = posix::CopyToNew(*source, *target, &why);
  if (!copy) Failed(why);
  return copy;
}

std::unique_ptr<NewVersion> PosixPlatform::BeginNewVersion(const std::u16string& path,
                                                           OtherNames other_names,
                                                           NewVersionError* error) {
  const auto name = posix::PathBytes(path);
  if (!name) {
    Failed(posix::kNulInName);
    *error = NewVersionError::kUnreadable;
    return nullptr;
  }
  std::string why;
  auto version = posix::BeginNewVersion(*name, other_names, error, &why);
  if (!version) Failed(why);
  return version;
}

CopyRefusal PosixPlatform::ForeseeCopyRefusal(const std::u16string& from,
                                              const std::u16string& to) {
  const auto source = posix::PathBytes(from);
  const auto target = posix::PathBytes(to);
  if (!source || !target) return CopyRefusal::kNone;
  return posix::ForeseeCopyRefusal(*source, *target);
}

}  // namespace kestrel
