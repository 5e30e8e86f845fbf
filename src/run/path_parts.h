// Splitting an input path into the parts that name the database section and
// the patched copy.
#ifndef KESTREL_RUN_PATH_PARTS_H_
#define KESTREL_RUN_PATH_PARTS_H_

#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// Paths hold at most this many UTF-16 units, and each of their directory,
// base name and extension at most kMaxPathPart.
inline constexpr size_t kMaxPath = 259;
inline constexpr size_t kMaxPathPart = 255;

struct PathParts {
  std::u16string drive;      // "C:" or empty
  std::u16string directory;  // with its trailing separator
  std::u16string base;       // the SectionName
  std::u16string extension;  // with its leading dot
};

// Splits at the last "\" or "/" and the last "." after it. nullopt when
// the directory, base or extension would pass kMaxPathPart: emptied
// parts would name a copy somewhere else than beside the input.
std::optional<PathParts> SplitPath(std::u16string_view path);

// What a copy's base name ends with.
inline constexpr char16_t kFixedSuffix[] = u"_Fixed";

// drive + directory + base + kFixedSuffix + extension.
std::u16string FixedName(const PathParts& parts);

}  // namespace kestrel

#endif  // KESTREL_RUN_PATH_PARTS_H_
