// Small text pieces shared by the checker's messages and reports.
#ifndef KESTREL_CHECK_TEXT_FORMAT_H_
#define KESTREL_CHECK_TEXT_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fixdb/fix_entry.h"
#include "platform/platform.h"
#include "run/already_fixed.h"
#include "text/text.h"  // Decimal, Hex, HexBytes

namespace kestrel {

// "EB 0C": a pattern's bytes as a byte list is written.
std::u16string HexBytes(const BytePattern& pattern);

// "file offset 000000D8".
std::u16string FileOffsetText(uint64_t offset);

// Text from the database made safe for one line of a message: control
// characters as \xNN and anything past kMaxShownUnits cut to "...", and
// never half of a surrogate pair at its end, where a cut leaves one. A 10 MB
// key name must not become a 10 MB message.
inline constexpr size_t kMaxShownUnits = 48;
std::u16string Shown(std::u16string_view text);
// The same without the cut: a path or a message made one line.
std::u16string OneLine(std::u16string_view text);

// "entry 2", "entries 1 and 3", "entries 1 to 4, 6 and 9".
std::u16string NumbersText(const std::vector<EntryNumber>& numbers);

// "[A12]", the name as shown.
std::u16string Bracketed(std::u16string_view name);

// "entries 1 and 3 are applied and entry 2 is not".
std::u16string AppliedText(const FixedState& fixed);

// Why a file that holds every New byte is not the fixed copy: "its Size
// differs", or what the Old bytes put back say. Empty unless
// fixed.Neither().
std::u16string NeitherText(const FixedState& fixed);

// Why a copy would be refused, naming the output: "a directory is at X".
std::u16string RefusalText(CopyRefusal refusal, const std::u16string& output);

// `text` cut to at most `units` UTF-16 units, one fewer where the cut would
// leave the high half of a surrogate pair behind.
std::u16string_view CutAtCharacter(std::u16string_view text, size_t units);
// Without a high surrogate left at its end by a cut made elsewhere.
std::u16string_view WithoutCutHalf(std::u16string_view text);
// The same in double quotes.
std::u16string Quote(std::u16string_view text);

}  // namespace kestrel

#endif  // KESTREL_CHECK_TEXT_FORMAT_H_
