#include "diff/section_rules.h"

#include <algorithm>

#include "check/text_format.h"
#include "image/pe_integrity.h"
#include "profile/profile.h"
#include "run/path_parts.h"
#include "text/text.h"

namespace kestrel {
namespace {

// Why no section header can carry `name` so that a run finds it; nullopt
// when one can.
std::optional<std::u16string> WhyNoHeader(std::u16string_view name) {
  if (name.empty()) return u"an empty name";
  if (name.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos)
    return u"a line break in the name";
  if (name.find(u']') != std::u16string_view::npos) return u"a \"]\" in the name, where a header ends";
  if (IsProfileBlank(name.front()) || IsProfileBlank(name.back()))
    return u"blanks at an end of the name, which a header loses";
  return std::nullopt;
}

}  // namespace

SectionNaming NameSection(const std::u16string& path, const std::optional<std::u16string>& section) {
  SectionNaming naming;
  const auto parts = SplitPath(path);
  if (!parts && !section) {
    naming.why_not = u"the name of " + path + u" is too long for kestrel to look it up";
    return naming;
  }
  const std::u16string base = section ? *section : parts->base;
  const std::u16string name = EscapedBytesAsCp1252(base);
  // A run given the file under this name looks the section up.
  const std::u16string extension = parts ? parts->extension : u"";
  const std::u16string image = u"./" + base + (extension.empty() ? u"." : extension);
  const auto image_parts = SplitPath(image);
  std::optional<std::u16string> no_header = WhyNoHeader(name);
  if (!no_header && (!image_parts || image_parts->base != base))
    no_header = u"no file's base name is " + Quote(base);
  if (no_header) {
    naming.why_not = u"no section header can name [" + Shown(name) +
                     u"] so that kestrel finds it: " + *no_header;
    return naming;
  }
  naming.name = name;
  naming.image = image;
  return naming;
}

std::optional<std::u16string> TouchesIntegrity(File& file, const std::vector<ByteRange>& runs) {
  const std::optional<PeIntegrity> pe = ReadPeIntegrity(file);
  if (!pe) return std::nullopt;
  const std::vector<IntegrityPart> parts = IntegrityParts(*pe);
  for (const ByteRange& run : runs) {
    for (const IntegrityPart& part : parts) {
      if (run.end <= part.begin || run.begin >= part.begin + part.size) continue;
      const uint64_t at = std::max(run.begin, part.begin);
      return u"a change at file offset " + Hex(at, 8) + u" touches " + std::u16string(part.Name()) +
             u" (file offsets " + Hex(part.begin, 8) + u" to " + Hex(part.begin + part.size - 1, 8) +
             u"); --allow-headers lets it through";
    }
  }
  return std::nullopt;
}

std::vector<ByteRange> ChangedRuns(std::string_view file, const std::map<uint64_t, uint8_t>& changes) {
  std::vector<ByteRange> runs;
  for (const auto& [at, byte] : changes) {
    if (at >= file.size() || static_cast<uint8_t>(file[static_cast<size_t>(at)]) == byte) continue;
    if (!runs.empty() && runs.back().end == at) {
      runs.back().end = at + 1;
    } else {
      runs.push_back({at, at + 1});
    }
  }
  return runs;
}

}  // namespace kestrel
