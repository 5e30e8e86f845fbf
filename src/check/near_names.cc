#include "check/near_names.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace kestrel {
namespace {

// Upper and lower case as people mean them in names: ASCII and Latin-1.
char16_t Fold(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
    return static_cast<char16_t>(c + 32);
  return c;
}

std::u16string Folded(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = Fold(c);
  return out;
}

bool IsBoundary(char16_t c) {
  return c == u' ' || c == u'(' || c == u'_' || c == u'-' || c == u'.';
}

// The longer name is the shorter one and a tail that starts a new word.
bool ExtendsAtBoundary(std::u16string_view a, std::u16string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  return a.size() >= 3 && b.size() > a.size() && b.substr(0, a.size()) == a &&
         IsBoundary(b[a.size()]);
}

// Edits from `a` to `b` (insert, delete, change, swap of neighbours),
// or nullopt when more than `limit`. Only cells within `limit` of the
// diagonal are computed.
struct Rows {
  std::vector<size_t> before, previous, current;
};

std::optional<size_t> Distance(std::u16string_view a, std::u16string_view b, size_t limit,
                               Rows* rows, uint64_t* work) {
  const size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > limit) return std::nullopt;
  constexpr size_t kFar = std::numeric_limits<size_t>::max() / 2;
  std::vector<size_t>& before = rows->before;
  std::vector<size_t>& previous = rows->previous;
  std::vector<size_t>& current = rows->current;
  before.assign(m + 1, kFar);
  previous.assign(m + 1, kFar);
  current.assign(m + 1, kFar);
  for (size_t j = 0; j <= std::min(m, limit); ++j) previous[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    const size_t from = i > limit ? i - limit : 0;
    const size_t to = std::min(m, i + limit);
    // Only the band is computed: its neighbours must read as far away,
    // whatever older rows left there.
    if (from == 0) {
      current[0] = i;
    } else {
      current[from - 1] = kFar;
    }
    if (to < m) current[to + 1] = kFar;
    size_t best = from == 0 ? i : kFar;
    for (size_t j = std::max<size_t>(from, 1); j <= to; ++j) {
      const size_t change = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      size_t d = std::min({change, previous[j] + 1, current[j - 1] + 1});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d = std::min(d, before[j - 2] + 1);
      current[j] = d;
      best = std::min(best, d);
      if (work) ++*work;
    }
    if (best > limit) return std::nullopt;
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[m] <= limit ? std::optional<size_t>(previous[m]) : std::nullopt;
}

}  // namespace

size_t NearDistance(size_t length) {
  if (length <= 3) return 1;
  if (length <= 8) return 2;
  return 3;
}

std::vector<NearName> NearestSections(const ProfileFile& profile, std::u16string_view wanted,
                                      size_t most, uint64_t* work) {
  const std::u16string target = Folded(wanted);
  const size_t limit = NearDistance(target.size());
  // The best so far, nearest first, then in file order; a name that is no
  // better than the last of them is forgotten at once.
  std::vector<NearName> near;
  Rows rows;
  const auto same_name = [](std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
  };
  profile.ForEachLine([&](const ProfileFile::Line& line) {
    if (line.kind != ProfileFile::Line::Kind::kSection || most == 0) return true;
    // Names far longer than the one wanted are only ever near through their
    // start: no more of them is folded or compared.
    const std::u16string_view name = line.name;
    const std::u16string folded =
        Folded(name.substr(0, std::min(name.size(), target.size() + limit + 1)));
    std::optional<size_t> distance;
    if (name.size() <= target.size() + limit) distance = Distance(target, folded, limit, &rows, work);
    if (!distance && ExtendsAtBoundary(target, folded)) {
      distance = name.size() > target.size() ? name.size() - target.size()
                                             : target.size() - name.size();
    }
    if (!distance || (near.size() == most && near.back().distance <= *distance)) return true;
    // A section of a name seen before is never read; the one before ranks
    // ahead of it, so it is among these whenever it would be.
    for (const NearName& n : near)
      if (same_name(n.name, name)) return true;
    const auto at = std::upper_bound(
        near.begin(), near.end(), *distance,
        [](size_t d, const NearName& n) { return d < n.distance; });
    near.insert(at, {std::u16string(name), line.number, *distance});
    if (near.size() > most) near.pop_back();
    return true;
  });
  return near;
}

}  // namespace kestrel
