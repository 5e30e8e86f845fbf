#include "diff/entries.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "match/window_count.h"

namespace kestrel {
namespace {

constexpr size_t kMaxLength = BytePattern::kCapacity;

// Bytes compared at once where the files are mostly the same.
constexpr size_t kCompareBlock = 4096;

}  // namespace

bool Continues(const FileOffsetLookup& a, const FileOffsetLookup& b) {
  return a.raw == b.raw && a.section == b.section &&
         (!a.section || b.va == static_cast<uint32_t>(a.va + 1));
}

namespace {

// The bytes where two files of one size differ, met in file order.
class Changes {
 public:
  Changes(std::string_view original, std::string_view patched)
      : a_(original.data()), b_(patched.data()), size_(std::min(original.size(), patched.size())) {}
  // The first changed byte at or after `at`, which never goes back.
  std::optional<uint64_t> From(uint64_t from) {
    auto at = static_cast<size_t>(from);
    while (at < size_) {
      // Whole blocks compared at once where the files are mostly the same.
      if (at % kCompareBlock == 0 && size_ - at >= kCompareBlock &&
          std::memcmp(a_ + at, b_ + at, kCompareBlock) == 0) {
        at += kCompareBlock;
        continue;
      }
      if (a_[at] != b_[at]) return at;
      ++at;
    }
    return std::nullopt;
  }

 private:
  const char* a_;
  const char* b_;
  size_t size_;
};

// An entry being planned: its changed bytes and the unchanged bytes it may
// take on either side, which fix the windows it may grow through.
struct Candidate {
  uint64_t begin = 0, end = 0;  // the first and past the last changed byte
  uint32_t changed = 0;
  FileOffsetLookup first;       // where `begin` lies
  uint64_t left_bound = 0, right_bound = 0;  // its share of the gaps around it
  // Unchanged bytes it may take before and after; the windows then grow one
  // byte at a time, after and before in turn, within kMaxLength.
  uint8_t before = 0, after = 0;

  size_t Core() const { return static_cast<size_t>(end - begin); }
  size_t Windows() const {
    return 1 + std::min<size_t>(kMaxLength - Core(), size_t{before} + after);
  }
  // The bytes window `w` takes before and after the changed ones.
  std::pair<size_t, size_t> Window(size_t w) const {
    size_t left = 0, right = 0;
    bool prefer_right = true;
    for (size_t i = 0; i < w; ++i) {
      const bool take_right = right < after && (prefer_right || left == before);
      if (take_right) {
        ++right;
      } else {
        ++left;
      }
      prefer_right = !take_right;
    }
    return {left, right};
  }
  uint64_t Start(size_t w) const { return begin - Window(w).first; }
  // Each window is one byte longer than the one before.
  size_t Length(size_t w) const { return Core() + w; }
};

// Windows this long or longer are anchors: most of them occur only once,
// and so then do the windows that hold them.
constexpr size_t kAnchor = 4;

// How far `c` may grow before and after: while the bytes stay in the same
// part of the file and within its share of the gaps.
void Reach(const ImageMap& map, uint64_t size, Candidate* c) {
  const size_t room = kMaxLength - c->Core();
  size_t before = 0;
  for (FileOffsetLookup edge = c->first; before < room && c->begin - before > c->left_bound;
       ++before) {
    const FileOffsetLookup place = LookUpFileOffset(map, c->begin - before - 1);
    if (!Continues(place, edge)) break;
    edge = place;
  }
  size_t after = 0;
  for (FileOffsetLookup edge = LookUpFileOffset(map, c->end - 1);
       after < room && c->end + after < std::min(c->right_bound, size); ++after) {
    const FileOffsetLookup place = LookUpFileOffset(map, c->end + after);
    if (!Continues(edge, place)) break;
    edge = place;
  }
  c->before = static_cast<uint8_t>(before);
  c->after = static_cast<uint8_t>(after);
}

// The window each candidate becomes, and how often its bytes occur in
// `file`: the narrowest that occurs once, else the widest. The count of a
// window never grows with it (every place the wider occurs, the narrower
// does), so each candidate's answer is found by counting a few of its
// windows: those shorter than an anchor, its first anchor and its widest
// in the first pass over the file; then, for the candidates whose anchor
// occurs elsewhere but widest does not, a binary search between them, one
// pass per step for all of them at once.
std::vector<std::pair<size_t, uint64_t>> Choose(std::string_view file,
                                                const std::vector<Candidate>& candidates,
                                                PlanStats* stats) {
  std::vector<std::pair<size_t, uint64_t>> chosen(candidates.size());
  auto bytes = [&](const Candidate& c, size_t w) {
    return file.substr(static_cast<size_t>(c.Start(w)), c.Length(w));
  };
  auto first_anchor = [](const Candidate& c) {
    return c.Core() >= kAnchor ? size_t{0} : kAnchor - c.Core();
  };
  // The search still open for a candidate: its answer lies in (low, high],
  // `low` occurs elsewhere too and `high` only here, and high - low >= 2.
  struct Open {
    size_t candidate, low, high;
  };
  std::vector<Open> open;
  {
    WindowCount count;
    // Per candidate, the indices in `count` of its windows up to its first
    // anchor and then of its widest; equal windows share an index.
    std::vector<uint32_t> index, first;
    first.reserve(candidates.size() + 1);
    for (const Candidate& c : candidates) {
      const size_t last = c.Windows() - 1;
      first.push_back(static_cast<uint32_t>(index.size()));
      for (size_t w = 0; w <= std::min(first_anchor(c), last); ++w)
        index.push_back(static_cast<uint32_t>(count.Add(bytes(c, w))));
      index.push_back(static_cast<uint32_t>(count.Add(bytes(c, last))));
    }
    first.push_back(static_cast<uint32_t>(index.size()));
    count.CountIn(file);
    if (stats) stats->work += count.work(), ++stats->passes;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const Candidate& c = candidates[i];
      const size_t last = c.Windows() - 1;
      const uint32_t* of = index.data() + first[i];
      const size_t anchor = first[i + 1] - first[i] - 2;  // min(first anchor, last)
      const uint64_t widest = count.Of(of[anchor + 1]);
      if (count.Of(of[anchor]) == 1) {
        size_t w = 0;
        while (count.Of(of[w]) != 1) ++w;
        chosen[i] = {w, 1};
      } else if (widest != 1) {
        chosen[i] = {last, widest};
      } else if (last - anchor == 1) {
        chosen[i] = {last, 1};
      } else {
        open.push_back({i, anchor, last});
      }
    }
  }
  while (!open.empty()) {
    WindowCount count;
    std::vector<size_t> index;
    index.reserve(open.size());
    for (const Open& o : open) {
      const Candidate& c = candidates[o.candidate];
      index.push_back(count.Add(bytes(c, o.low + (o.high - o.low) / 2)));
    }
    count.CountIn(file);
    if (stats) stats->work += count.work(), ++stats->passes;
    size_t kept = 0;
    for (size_t k = 0; k < open.size(); ++k) {
      Open o = open[k];
      const size_t mid = o.low + (o.high - o.low) / 2;
      if (count.Of(index[k]) == 1) {
        o.high = mid;
      } else {
        o.low = mid;
      }
      if (o.high - o.low == 1) {
        chosen[o.candidate] = {o.high, 1};
      } else {
        open[kept++] = o;
      }
    }
    open.resize(kept);
  }
  return chosen;
}

// Calls fn(candidate) for each entry's changed bytes in file order: a run,
// or close ones joined while the entry stays within kMaxLength and one part
// of the file.
template <typename Fn>
void ForEachCandidate(std::string_view original, std::string_view patched, const ImageMap& map,
                      Fn fn) {
  Changes changes(original, patched);
  for (std::optional<uint64_t> at = changes.From(0); at;) {
    Candidate c;
    c.begin = *at;
    c.end = *at + 1;
    c.changed = 1;
    c.first = LookUpFileOffset(map, c.begin);
    FileOffsetLookup last = c.first;
    at = changes.From(c.end);
    while (at && *at - c.end <= kMergeGap && *at + 1 - c.begin <= kMaxLength) {
      FileOffsetLookup edge = last;
      bool joined = true;
      for (uint64_t b = c.end; b <= *at && joined; ++b) {
        const FileOffsetLookup place = LookUpFileOffset(map, b);
        joined = Continues(edge, place);
        edge = place;
      }
      if (!joined) break;
      last = edge;
      c.end = *at + 1;
      ++c.changed;
      at = changes.From(c.end);
    }
    fn(c);
  }
}

}  // namespace

std::vector<PlannedEntry> PlanEntries(std::string_view original, std::string_view patched,
                                      const ImageMap& map, PlanStats* stats,
                                      uint64_t max_entries, uint64_t* needed) {
  std::vector<Candidate> candidates;
  uint64_t found = 0;
  ForEachCandidate(original, patched, map, [&](const Candidate& c) {
    // Past the most asked for, the rest are only counted.
    if (++found <= max_entries) candidates.push_back(c);
  });
  if (needed) *needed = found;
  if (found > max_entries) return {};
  // Neighbours share the unchanged bytes between them half and half, so
  // that no two entries check the same byte.
  for (size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    c.left_bound = i == 0 ? 0 : candidates[i - 1].right_bound;
    c.right_bound = i + 1 == candidates.size()
                        ? original.size()
                        : c.end + (candidates[i + 1].begin - c.end) / 2;
    Reach(map, original.size(), &c);
  }
  const std::vector<std::pair<size_t, uint64_t>> chosen = Choose(original, candidates, stats);

  std::vector<PlannedEntry> entries;
  entries.reserve(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    const auto [w, count] = chosen[i];
    PlannedEntry& e = entries.emplace_back();
    e.offset = c.Start(w);
    e.length = c.Length(w);
    e.first_change = c.begin;
    e.changed = c.changed;
    e.old_count = count;
    if (c.first.section) e.va = static_cast<uint32_t>(c.first.va - c.Window(w).first);
  }
  return entries;
}

}  // namespace kestrel
