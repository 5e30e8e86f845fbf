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

std::optional<std::u16string> TouchesIntegrity(File& file, uint64_t size,
                                               const std::function<bool(uint64_t)>& changed) {
  const std::optional<PeIntegrity> pe = ReadPeIntegrity(file);
  if (!pe) return std::nullopt;
  std::optional<uint64_t> first_run, at;
  const IntegrityPart* touched = nullptr;
  const std::vector<IntegrityPart> parts = IntegrityParts(*pe);
  for (const IntegrityPart& part : parts) {
    const uint64_t end = std::min(size, part.begin + std::min(part.size, size));
    uint64_t i = part.begin;
    while (i < end && !changed(i)) ++i;
    if (i >= end) continue;
    // Where the run of changed bytes through it begins.
    uint64_t run = i;
    while (run > 0 && changed(run - 1)) --run;
    if (!first_run || run < *first_run) {
      first_run = run;
      at = i;
      touched = &part;
    }
  }
  if (!touched) return std::nullopt;
  return u"a change at file offset " + Hex(*at, 8) + u" touches " + std::u16string(touched->Name()) +
         u" (file offsets " + Hex(touched->begin, 8) + u" to " +
         Hex(touched->begin + touched->size - 1, 8) + u"); --allow-headers lets it through";
}

}  // namespace kestrel
