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

// One entry with its bytes given, for a section that is not read off two
// files: a ported entry checks the bytes a run finds there after the
// entries before it.
struct WrittenEntry {
  uint64_t offset = 0;
  std::optional<uint32_t> va;  // else it is written by file offset
  std::string old_bytes, new_bytes;  // of one length, 1 to 32
  std::u16string memo;               // as a run reads it
};

// The same section from entries with their bytes; a memo is quoted where a
// database would read it back otherwise.
std::string SectionText(std::u16string_view name, uint64_t size, const Sha256Digest& sha256,
                        const std::vector<WrittenEntry>& entries, std::u16string_view line_break);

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

// A database's next version as three pieces, written one after another:
// the earlier bytes before the edit and after it stay where they are, so
// that the database is never copied whole.
struct DatabaseEdit {
  std::string_view before;
  std::string inserted;
  std::string_view after;
};

// `earlier` and then `section`: after a line break that ends its last line
// and a blank line, where it has none; every earlier byte stays as it is.
DatabaseEdit AddSection(std::string_view earlier, std::u16string_view section,
                        const DatabaseForm& form);

// The section a run reads under a name, as a database holds it.
struct StoredSection {
  std::u16string name;  // as its header spells it
  size_t line = 0;      // its header's
  // Its bytes: from its header to the end of its last line that is neither
  // blank nor a comment, line break included. Blank lines and comments
  // before the next header are that one's.
  size_t begin = 0, end = 0;
};

// The first section named `name`, ignoring ASCII case as a run does, in the
// database `bytes`; nullopt when there is none.
std::optional<StoredSection> FindStoredSection(std::string_view bytes, std::u16string_view name);

// `earlier` with `section`, ended by the form's line break, in place of
// `stored`'s bytes; every other byte stays as it is.
DatabaseEdit ReplaceSection(std::string_view earlier, const StoredSection& stored,
                            std::u16string_view section, const DatabaseForm& form);

}  // namespace kestrel

#endif  // KESTREL_DIFF_SECTION_TEXT_H_
