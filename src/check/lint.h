// Checks a fix database line by line for the mistakes that make a run fail
// or write bytes its author did not mean. The file is read by the same
// reader, and its values judged by the same parsers, as a run reads them;
// the check itself never changes what a run does.
#ifndef KESTREL_CHECK_LINT_H_
#define KESTREL_CHECK_LINT_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/finding.h"
#include "fixdb/keys.h"
#include "profile/profile.h"

namespace kestrel {

// What a database holds as a run reads it: the sections a run can reach
// (the first of each name) and the entries of theirs it reads (up to Count).
struct DatabaseSize {
  uint64_t sections = 0;
  uint64_t entries = 0;
};

// Lints the database's raw bytes in one pass, handing each finding to
// `emit` in line order as soon as it is sure: a section's when the next one
// begins. The file as read is handed back in `profile` (over the same
// bytes, which `owner`, when given, keeps alive) for later lookups, and its
// size in `*size` when asked for; `passed`, when given, hears how far each
// scan of the bytes has got (ProfileFile::FromView). Time grows linearly
// with the file, whatever it holds; memory with the largest section (a few
// dozen bytes for each of its entries, whatever their values, and the
// findings it holds until it ends) and with the number of sections (a few
// dozen bytes each, however long their names), not with the file.
void LintDatabase(std::string_view bytes, std::shared_ptr<const void> owner,
                  ProfileFile* profile, const std::function<void(const Finding&)>& emit,
                  DatabaseSize* size = nullptr, const ProfileFile::Passed& passed = {});
// The same, with the findings sorted by line.
std::vector<Finding> LintDatabase(std::string bytes, ProfileFile* profile,
                                  DatabaseSize* size = nullptr);
std::vector<Finding> LintDatabase(std::string_view bytes, std::shared_ptr<const void> owner,
                                  ProfileFile* profile, DatabaseSize* size = nullptr);

// Where the first section named `section` lies (matched ignoring ASCII
// case, as a run matches it): its header line and the first line of each
// of the keys a run reads; of the entries' keys, only those of entries 1 to
// `last_entry`, which a run can reach.
class SectionLines {
 public:
  std::optional<size_t> header;
  std::optional<size_t> next_header;  // where it ends, when another section follows

  // Whether `line` lies in the section, from its header on.
  bool Holds(size_t line) const {
    return header && line >= *header && (!next_header || line < *next_header);
  }

  // The first line of Count, Size or SHA256.
  std::optional<size_t> LineOf(KeyName::Kind kind) const;
  // The first line of an entry's key.
  std::optional<size_t> LineOf(EntryKey key, EntryNumber number) const;

 private:
  friend SectionLines FindSectionLines(const ProfileFile&, std::u16string_view, EntryNumber);
  struct KeyLine {  // the wide fields first: no padding between them
    EntryNumber number;
    size_t line;
    KeyName::Kind kind;
    EntryKey key;
  };
  std::optional<size_t> Find(KeyName::Kind kind, EntryNumber number, EntryKey key) const;
  std::vector<KeyLine> keys_;  // sorted by kind, number and key; first line of each
};
SectionLines FindSectionLines(const ProfileFile& profile, std::u16string_view section,
                              EntryNumber last_entry);

}  // namespace kestrel

#endif  // KESTREL_CHECK_LINT_H_
