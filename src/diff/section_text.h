// The section kestrel-diff writes, and how it joins a database: in that
// database's encoding and line breaks, after every byte it already holds.
#ifndef KESTREL_DIFF_SECTION_TEXT_H_
#define KESTREL_DIFF_SECTION_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diff/entries.h"
#include "platform/sha256.h"
#include "profile/profile.h"

namespace kestrel {

struct SectionContent {
  std::u16string name;  // as the database reads it
  uint64_t size = 0;    // of the original: its binding
  Sha256Digest sha256{};
  std::vector<PlannedEntry> entries;
  // Every entry's memo when given; else each says what it changes where.
  std::optional<std::u16string> memo;
};

// What the entry changes, at the address its Addr gives: "2 bytes at VA
// 00401278", or where Old takes in unchanged bytes too, "1 byte changed in
// 3 at FA 000000D6".
std::u16string EntryMemo(const PlannedEntry& entry);

// The section: its header, Count, Size and SHA256, then each entry's Addr,
// Old, New and Memo, every line ended by `line_break`, in UTF-8 (a byte of
// the name that is not UTF-8 stays as it was). Old and New are taken from
// the two files at the entry's offset.
std::string SectionText(const SectionContent& section, std::string_view original,
                           std::string_view patched, std::u16string_view line_break);

// How a database's text is written.
struct DatabaseForm {
  TextEncoding encoding = TextEncoding::kUtf8;
  std::u16string line_break;
};

// The form of the database `bytes` as the reader reads it, with its first
// line break (`fallback` when it has none).
DatabaseForm FormOf(std::string_view bytes, std::u16string_view fallback);

// `text` in the form's encoding, without a byte-order mark.
std::string EncodeText(std::u16string_view text, const DatabaseForm& form);

// `earlier` and then `section`: after a line break that ends its last line
// and a blank line, where it has none; every earlier byte stays as it is.
std::string AddSection(std::string_view earlier, std::u16string_view section,
                       const DatabaseForm& form);

}  // namespace kestrel

#endif  // KESTREL_DIFF_SECTION_TEXT_H_
