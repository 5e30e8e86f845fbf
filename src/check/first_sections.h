// The first header of each section name in a database, as the lint needs
// it to tell a repeated section: the hash of the name, the header's line
// and where it starts, a few dozen bytes a name however long it is. A name
// whose hash is there repeats it only when the first header, read again,
// says so; a name read again is kept, so that no header is read twice,
// up to a budget: past it, a repeated name's first header is read again
// each time, so that repeats of long names cannot make memory grow with
// the file.
#ifndef KESTREL_CHECK_FIRST_SECTIONS_H_
#define KESTREL_CHECK_FIRST_SECTIONS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "profile/profile.h"

namespace kestrel {

class FirstSections {
 public:
  // Over the file the headers are read from, which stays alive; at most
  // `kept_units` UTF-16 units of names are kept.
  static constexpr size_t kKeptUnits = size_t{1} << 20;
  explicit FirstSections(const ProfileFile& file, size_t kept_units = kKeptUnits)
      : file_(file), kept_units_left_(kept_units) {}

  // The line of the first header of `header`'s name, matched ignoring
  // ASCII case as a run matches it; nullopt when this is the first, which
  // is kept from then on.
  std::optional<size_t> Add(const ProfileFile::Line& header);

  // How many names were read again and are kept whole: the repeated ones.
  size_t names_kept() const { return names_.size(); }

 private:
  struct First {
    uint64_t hash;
    size_t line;
    size_t at;
  };
  std::optional<size_t> Find(const ProfileFile::Line& header);
  // The lower-cased name of the first header number `index`.
  const std::u16string& NameOf(uint32_t index);
  void Grow();

  const ProfileFile& file_;
  std::deque<First> firsts_;     // in file order; a deque grows without moving them
  std::vector<uint32_t> slots_;  // index into firsts_ + 1; 0 is empty
  std::unordered_map<uint32_t, std::u16string> names_;
  size_t kept_units_left_;
  std::u16string unkept_;  // a name read again past the budget
  // The header added last, when it repeats an earlier one, and that one's line.
  std::u16string last_name_;
  std::optional<size_t> last_first_;
};

}  // namespace kestrel

#endif  // KESTREL_CHECK_FIRST_SECTIONS_H_
