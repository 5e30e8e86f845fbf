// Every text the report can print, in one place. Data (paths, memos) is
// inserted as text, never used as a format.
#ifndef KESTREL_RUN_MESSAGES_H_
#define KESTREL_RUN_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "build_config.h"
#include "run/exit_status.h"

namespace kestrel::msg {

// Set when building (KESTREL_SUPPORT_URL), so that whoever ships Kestrel
// prints their own address.
inline constexpr char16_t kSupportAddress[] = u"" KESTREL_SUPPORT_URL;

// The message that ends a run with `status`: its words from the table of
// exit statuses, naming `subject` (a path, or the key of an invalid entry)
// in brackets where that status names one. Every line ends with a break.
std::u16string Ending(ExitStatus status, std::u16string_view subject = {});
// The same as one line, its lines joined by a space, without a break: for
// reports that tell how a run would end. `subject` is shown as given.
std::u16string EndingLine(ExitStatus status, std::u16string_view subject = {});
// A path someone typed or passed, as an ending shows it: one of any length
// by its first kMaxPath units and "...".
std::u16string ShownSourcePath(std::u16string_view source_path);
// The words a finished run's report is headed by, in the line of dashes.
inline constexpr char16_t kFixCompleted[] = u"Fix Completed!";
std::u16string ImageBase(uint32_t image_base);
std::u16string NumberOfSections(uint64_t count);
std::u16string FixHeading(uint64_t number);
std::u16string VirtualAddress(uint32_t va);
std::u16string FileAddress(uint64_t offset);
// The line before ContentNotMatch when the input is not the file its
// section is bound to: "Size: expected 91136, found 91137", "SHA256: ...".
std::u16string SizeDiffers(uint64_t expected, uint64_t found);
std::u16string Sha256Differs(std::u16string_view expected, std::u16string_view found);
std::u16string Overwrite(uint64_t length, std::u16string_view memo);
std::u16string Completed(std::u16string_view output_path);  // both lines

}  // namespace kestrel::msg

#endif  // KESTREL_RUN_MESSAGES_H_
