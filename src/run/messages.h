// Every text the report can print, in one place. Data (paths, memos) is
// inserted as text, never used as a format.
#ifndef KESTREL_RUN_MESSAGES_H_
#define KESTREL_RUN_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "build_config.h"

namespace kestrel::msg {

// Set when building (KESTREL_SUPPORT_URL), so that whoever ships Kestrel
// prints their own address.
inline constexpr char16_t kSupportAddress[] = u"" KESTREL_SUPPORT_URL;

std::u16string FileNotExist(std::u16string_view source_path);
std::u16string PathTooLong(std::u16string_view path);
// The same for a path someone typed or passed: one of any length is shown
// by its first kMaxPath units and "...".
std::u16string SourcePathTooLong(std::u16string_view source_path);
std::u16string NoFixInformation();  // both lines
std::u16string CannotCopy();
std::u16string CannotAllocSections();
std::u16string CannotAlloc();  // anywhere else
std::u16string ImageBase(uint32_t image_base);
std::u16string NumberOfSections(uint64_t count);
std::u16string FixHeading(uint64_t number);
std::u16string EntryInvalid(std::u16string_view key);
std::u16string VirtualAddress(uint32_t va);
std::u16string FileAddress(uint64_t offset);
std::u16string ContentNotMatch();
// The line before ContentNotMatch when the input is not the file its
// section is bound to: "Size: expected 91136, found 91137", "SHA256: ...".
std::u16string SizeDiffers(uint64_t expected, uint64_t found);
std::u16string Sha256Differs(std::u16string_view expected, std::u16string_view found);
std::u16string CannotWrite(std::u16string_view output_path);
std::u16string Overwrite(uint64_t length, std::u16string_view memo);
std::u16string Completed(std::u16string_view output_path);  // both lines

}  // namespace kestrel::msg

#endif  // KESTREL_RUN_MESSAGES_H_
