#include "run/messages.h"

#include <vector>

#include "fixdb/keys.h"
#include "run/exit_status.h"
#include "run/path_parts.h"
#include "text/text.h"

namespace kestrel::msg {
namespace {

// The lines that end a run with `status`, without their breaks. A status
// whose words end in ": " names its subject in brackets.
std::vector<std::u16string> EndingLines(ExitStatus status, std::u16string_view subject) {
  if (status == ExitStatus::kOk) return {kFixCompleted};
  std::u16string first(InfoOf(status).message);
  if (first.ends_with(u": ")) {
    first += u"[";
    first += subject;
    first += u"]";
  }
  if (status == ExitStatus::kNoFixInformation)
    return {first, u"Feedback to " + std::u16string(kSupportAddress) + u" to get help."};
  return {first};
}

}  // namespace

std::u16string Ending(ExitStatus status, std::u16string_view subject) {
  if (status == ExitStatus::kOk) return Completed(subject);
  std::u16string text;
  for (const std::u16string& line : EndingLines(status, subject)) text += line + u"\n";
  return text;
}

std::u16string EndingLine(ExitStatus status, std::u16string_view subject) {
  std::u16string text;
  for (const std::u16string& line : EndingLines(status, subject))
    text += (text.empty() ? u"" : u" ") + line;
  return text;
}

std::u16string ShownSourcePath(std::u16string_view source_path) {
  if (source_path.size() <= kMaxPath) return std::u16string(source_path);
  size_t shown = kMaxPath;
  // Never half of a surrogate pair.
  if (source_path[shown - 1] >= 0xD800 && source_path[shown - 1] <= 0xDBFF) --shown;
  return std::u16string(source_path.substr(0, shown)) + u"...";
}

std::u16string ImageBase(uint32_t image_base) {
  return u"ImageBase: " + Hex(image_base, 8) + u"H\n";
}

std::u16string NumberOfSections(uint64_t count) {
  return u"NumberOfSections: " + Decimal(count) + u"\n";
}

std::u16string FixHeading(uint64_t number) {
  return u"----------------[FixNo: " + Decimal(number, 2) +
         u"]-----------------\n";
}

std::u16string VirtualAddress(uint32_t va) { return u"VA: " + Hex(va, 8) + u"H\n"; }

std::u16string FileAddress(uint64_t offset) {
  return u"FA: " + Hex(offset, 8) + u"H\n";
}

std::u16string SizeDiffers(uint64_t expected, uint64_t found) {
  std::u16string text(kSizeKey);
  return text + u": expected " + Decimal(expected) + u", found " + Decimal(found) + u"\n";
}

std::u16string Sha256Differs(std::u16string_view expected, std::u16string_view found) {
  std::u16string text(kSha256Key);
  text += u": expected ";
  text += expected;
  text += u", found ";
  text += found;
  text += u"\n";
  return text;
}

std::u16string Overwrite(uint64_t length, std::u16string_view memo) {
  std::u16string text = u"Overwrite " + Decimal(length) + u" Bytes (";
  text += memo;
  text += u");\n";
  return text;
}

std::u16string Completed(std::u16string_view output_path) {
  std::u16string text = u"----------------[" + std::u16string(kFixCompleted) +
                        u"]-----------------\n";
  text += InfoOf(ExitStatus::kOk).message;
  text += u"\n";
  text += output_path;
  text += u"\n";
  return text;
}

}  // namespace kestrel::msg
