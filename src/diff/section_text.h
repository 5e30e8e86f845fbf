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

// `text` in the form's encoding, without a byte-order mark.
std::string EncodeText(std::u16string_view text, const DatabaseForm& form);

// The section a run reads under a name, as a database holds it.
struct StoredSection {
  std::u16string name;  // as its header spells it
  uint64_t line = 0;    // its header's
  // Its bytes: from its header to the end of its last line that is neither
  // blank nor a comment, line break included. Blank lines and comments
  // before the next header are that one's.
  uint64_t begin = 0, end = 0;
};

// What kestrel-diff needs of a database to add a section or replace one,
// learnt in one pass over its bytes as they stream from its file, read as
// a run reads them: its first bytes, its form, its size, its first section
// of a name and its last units. It holds no more than its first kHead
// bytes, one header's name (let go once it is too long to be the one
// looked for) and a few units, however long its lines are.
class DatabaseScan {
 public:
  // The bytes kept from its start: what tells a binary file.
  static constexpr size_t kHead = 4096;

  // Looks for the first section of each of `names`, ignoring ASCII case as
  // a run does; `fallback` is the line break of a database that has none.
  DatabaseScan(const std::vector<std::u16string>& names, std::u16string_view fallback);

  // The database's next bytes, split anywhere.
  void Feed(std::string_view bytes);
  // After its last bytes; the answers below hold from then on.
  void Finish();

  std::string_view head() const { return head_; }
  // Its encoding, and its first line break.
  const DatabaseForm& form() const { return form_; }
  uint64_t size() const { return pos_; }
  // The first section of the `k`th name; nullopt when there is none.
  const std::optional<StoredSection>& stored(size_t k = 0) const { return found_[k]; }
  // Its last units (at most three), which decide what comes between it and
  // a section added after it.
  const std::u16string& last_units() const { return last_units_; }
  // The most bytes it held at once.
  size_t most_held() const { return most_held_; }

 private:
  enum class Phase { kStart, kLead, kName, kRest, kAfterCr };
  enum class Kind { kBlank, kComment, kKey, kHeader };

  void Start();
  void Consume(std::string_view bytes);
  void Unit(char16_t unit, uint64_t at);
  void AddToName(char16_t unit);
  void AddToName(std::string_view bytes);  // of a UTF-8 database's name
  void EndLine(uint64_t end);
  void AppendUnit(std::string* to, char16_t unit) const;

  std::vector<std::u16string> wanted_;  // in lower case
  std::u16string fallback_;
  size_t name_cap_ = 0;  // the most bytes a header's name can have and still be one
  std::string head_;
  bool started_ = false;
  TextEncoding encoding_ = TextEncoding::kUtf8;
  size_t width_ = 1;     // bytes per unit
  size_t skip_ = 0;      // of its mark, yet to be passed
  uint64_t pos_ = 0;     // bytes fed
  int carry_ = -1;       // the first byte of a UTF-16 unit split between two feeds
  std::string recent_;   // its last bytes after the mark, at most 8
  // The line being read.
  Phase phase_ = Phase::kStart;
  Kind kind_ = Kind::kBlank;
  uint64_t line_begin_ = 0, line_number_ = 0, cr_end_ = 0;
  std::string name_, blanks_;  // a header's name so far, and the blanks after it
  bool name_long_ = false, blanks_long_ = false;
  std::optional<std::u16string> first_break_;
  std::vector<std::optional<StoredSection>> found_;  // by name
  std::vector<size_t> open_;  // the names whose section the lines are in
  size_t left_;               // names not found yet
  bool done_ = false;         // every section found, and a header after them
  DatabaseForm form_;
  std::u16string last_units_;
  size_t most_held_ = 0;
};

// Feeds `scan` the whole of `file`, a piece of at most
// NewVersion::kEarlierPiece bytes at a time, and finishes it. False when a
// read came back short.
bool ScanFile(File& file, DatabaseScan* scan);

// The bytes of the `k`th name's stored section in the scanned `file`,
// after the database's byte-order mark: read alone, they read as a run
// reads that section there. nullopt when there is none, or it cannot be
// read.
std::optional<std::string> StoredSectionBytes(File& file, const DatabaseScan& scan, size_t k);

// A database's next version, made of its earlier bytes: those from `cut`
// up to `resume` give way to `inserted`, and every other byte stays where
// it is, so that the database is never held whole (NewVersion::WriteSplice).
struct DatabaseEdit {
  uint64_t cut = 0, resume = 0;
  std::string inserted;
};

// The scanned database and then `section`: after a line break that ends
// its last line and a blank line, where it has none.
DatabaseEdit AddSection(const DatabaseScan& scan, std::u16string_view section);

// `section`, ended by the database's line break, in place of the scanned
// database's stored section.
DatabaseEdit ReplaceSection(const DatabaseScan& scan, std::u16string_view section);

}  // namespace kestrel

#endif  // KESTREL_DIFF_SECTION_TEXT_H_
