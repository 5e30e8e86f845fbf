#include "run/messages.h"

#include "fixdb/keys.h"
#include "run/exit_status.h"
#include "run/path_parts.h"
#include "text/text.h"

namespace kestrel::msg {
namespace {

// The message that ends a run with `status`, naming `data` in brackets.
std::u16string Bracketed(ExitStatus status, std::u16string_view data) {
  std::u16string text(InfoOf(status).message);
  text += u"[";
  text += data;
  text += u"]\n";
  return text;
}

std::u16string Line(ExitStatus status) {
  std::u16string text(InfoOf(status).message);
  text += u"\n";
  return text;
}

}  // namespace

std::u16string FileNotExist(std::u16string_view source_path) {
  return Bracketed(ExitStatus::kNotExist, source_path);
}

std::u16string PathTooLong(std::u16string_view path) {
  return Bracketed(ExitStatus::kPathTooLong, path);
}

std::u16string SourcePathTooLong(std::u16string_view source_path) {
  if (source_path.size() <= kMaxPath) return PathTooLong(source_path);
  size_t shown = kMaxPath;
  // Never half of a surrogate pair.
  if (source_path[shown - 1] >= 0xD800 && source_path[shown - 1] <= 0xDBFF) --shown;
  return PathTooLong(std::u16string(source_path.substr(0, shown)) + u"...");
}

std::u16string NoFixInformation() {
  return Line(ExitStatus::kNoFixInformation) + u"Feedback to " + kSupportAddress +
         u" to get help.\n";
}

std::u16string CannotCopy() { return Line(ExitStatus::kCannotCopy); }

std::u16string CannotAllocSections() { return Line(ExitStatus::kSectionTableNoMemory); }

std::u16string CannotAlloc() { return Line(ExitStatus::kOutOfMemory); }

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

std::u16string EntryInvalid(std::u16string_view key) {
  return Bracketed(ExitStatus::kEntryInvalid, key);
}

std::u16string VirtualAddress(uint32_t va) { return u"VA: " + Hex(va, 8) + u"H\n"; }

std::u16string FileAddress(uint64_t offset) {
  return u"FA: " + Hex(offset, 8) + u"H\n";
}

std::u16string ContentNotMatch() { return Line(ExitStatus::kMismatch); }

std::u16string CannotWrite(std::u16string_view output_path) {
  return Bracketed(ExitStatus::kCannotWrite, output_path);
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
  std::u16string text = u"----------------[Fix Completed!]-----------------\n";
  text += Line(ExitStatus::kOk);
  text += output_path;
  text += u"\n";
  return text;
}

}  // namespace kestrel::msg
