#include "run/path_parts.h"

namespace kestrel {

std::optional<PathParts> SplitPath(std::u16string_view path) {
  PathParts parts;
  std::u16string_view rest = path;
  if (path.size() >= 2 && path[1] == u':') {
    parts.drive = path.substr(0, 2);
    rest = path.substr(2);
  }
  const size_t slash = rest.find_last_of(u"\\/");
  const size_t name_begin = slash == std::u16string_view::npos ? 0 : slash + 1;
  std::u16string_view name = rest.substr(name_begin);
  const size_t dot = name.rfind(u'.');
  const std::u16string_view directory = rest.substr(0, name_begin);
  const std::u16string_view base = name.substr(0, dot);
  const std::u16string_view extension =
      dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
  if (directory.size() > kMaxPathPart || base.size() > kMaxPathPart ||
      extension.size() > kMaxPathPart) {
    return std::nullopt;
  }
  parts.directory = directory;
  parts.base = base;
  parts.extension = extension;
  return parts;
}

std::u16string FixedName(const PathParts& parts) {
  return parts.drive + parts.directory + parts.base + kFixedSuffix +
         parts.extension;
}

}  // namespace kestrel
