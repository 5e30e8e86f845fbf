#include "publish/platform_win32.h"

#include <string>

#include "platform/win32_file.h"
#include "publish/win32_new_copy.h"
#include "publish/win32_new_version.h"

namespace kestrel {

std::unique_ptr<NewCopy> Win32Platform::CopyToNew(const std::u16string& from,
                                                  const std::u16string& to) {
  const std::u16string source = win32::Extended(from);
  const std::u16string target = win32::Extended(to);
  if (source.empty() || target.empty()) {
    Failed(win32::kNulInName);
    return nullptr;
  }
  std::u16string why;
  auto copy = win32::CopyToNew(source, target, &why);
  if (!copy) Failed(why);
  return copy;
}

std::unique_ptr<NewVersion> Win32Platform::BeginNewVersion(const std::u16string& path,
                                                           OtherNames other_names,
                                                           NewVersionError* error) {
  const std::u16string target = win32::Extended(path);
  if (target.empty()) {
    Failed(win32::kNulInName);
    *error = NewVersionError::kUnreadable;
    return nullptr;
  }
  std::u16string why;
  auto version = win32::BeginNewVersion(target, other_names, error, &why);
  if (!version) Failed(why);
  return version;
}

CopyRefusal Win32Platform::ForeseeCopyRefusal(const std::u16string& from,
                                              const std::u16string& to) {
  const std::u16string source = win32::Extended(from);
  const std::u16string target = win32::Extended(to);
  if (source.empty() || target.empty()) return CopyRefusal::kNone;
  return win32::ForeseeCopyRefusal(source, target);
}

}  // namespace kestrel
