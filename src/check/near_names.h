// The section names of a database nearest to one a run looked up and did
// not find: a download renamed "X58U210 (1).exe", a typing slip.
#ifndef KESTREL_CHECK_NEAR_NAMES_H_
#define KESTREL_CHECK_NEAR_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "profile/profile.h"

namespace kestrel {

struct NearName {
  std::u16string name;  // as the header writes it
  size_t line = 0;      // of its first header
  size_t distance = 0;  // edits apart, ignoring case
};

// How far apart two names may be, by their length, to count as near.
size_t NearDistance(size_t length);

// The names of sections in `profile` near `wanted`, nearest first (then in
// file order), at most `most`. Near: at most NearDistance edits apart
// (insert, delete, change or swap two neighbours), ignoring case; or one
// name is the other with more after it that begins with a space, "(", "_",
// "-" or ".". Each name costs at most a few times the length of `wanted`,
// however long it is; `*work`, when given, counts that cost.
std::vector<NearName> NearestSections(const ProfileFile& profile, std::u16string_view wanted,
                                      size_t most, uint64_t* work = nullptr);

}  // namespace kestrel

#endif  // KESTREL_CHECK_NEAR_NAMES_H_
