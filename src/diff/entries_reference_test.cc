// kestrel-diff's planner against the one it replaced, kept here as the
// slow reference: the entries, their Old bytes and counts must stay exactly
// the same on inputs built to be hard for it (fills, periodic content, many
// entries), while the work stays linear in the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"
#include "diff/entries.h"

namespace kestrel {
namespace {
namespace reference {

// Bytes [begin, end) of a file.
struct ByteRange {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// The runs of bytes where `original` and `patched`, of one size, differ.
std::vector<ByteRange> DifferingRuns(std::string_view original, std::string_view patched) {
  std::vector<ByteRange> runs;
  for (size_t at = 0; at < std::min(original.size(), patched.size()); ++at) {
    if (original[at] == patched[at]) continue;
    if (!runs.empty() && runs.back().end == at) {
      runs.back().end = at + 1;
    } else {
      runs.push_back({at, at + 1});
    }
  }
  return runs;
}

// The planner as it was: every other place the anchor occurs is matched
// window by window, and narrower windows counted one search at a time.
constexpr size_t kMaxLength = BytePattern::kCapacity;

// Whether the byte after `a`, found as `b`, lies in the same part of the
// file: the same section's raw data (or none), and the same section at the
// next VA (or, for both, none).
bool ReferenceContinues(const FileOffsetLookup& a, const FileOffsetLookup& b) {
  return a.raw == b.raw && a.section == b.section &&
         (!a.section || b.va == static_cast<uint32_t>(a.va + 1));
}

// The changed bytes of DifferingRuns, met in file order.
class Changes {
 public:
  explicit Changes(const std::vector<ByteRange>& runs) : runs_(runs) {}
  // The first changed byte at or after `at`, which never goes back.
  std::optional<uint64_t> From(uint64_t at) {
    while (index_ < runs_.size() && runs_[index_].end <= at) ++index_;
    if (index_ == runs_.size()) return std::nullopt;
    return std::max(at, runs_[index_].begin);
  }

 private:
  const std::vector<ByteRange>& runs_;
  size_t index_ = 0;
};

// An entry being planned: its changed bytes, the unchanged bytes it may
// take on either side, and the windows it may grow through.
struct Candidate {
  uint64_t begin = 0, end = 0;  // the first and past the last changed byte
  size_t changed = 0;
  FileOffsetLookup first;       // where `begin` lies
  uint64_t left_bound = 0, right_bound = 0;  // its share of the gaps around it
  // The windows in the order they grow: bytes taken before and after.
  std::vector<std::pair<size_t, size_t>> windows;
  // The first window of at least kAnchor bytes, whose first bytes are
  // looked for through the file.
  std::optional<size_t> anchor;
  // Of the other places the anchor window occurs: the widest window that
  // also occurs at one of them, and how many hold the widest of all.
  std::optional<size_t> widest_elsewhere;
  uint64_t last_elsewhere = 0;

  uint64_t Start(size_t window) const { return begin - windows[window].first; }
  size_t Length(size_t window) const {
    return static_cast<size_t>(end - begin) + windows[window].first + windows[window].second;
  }
};

// Anchors are this long: a place where they occur is a rare event in most
// files, and the scan for them all costs one look per byte.
constexpr size_t kAnchor = 4;

uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t FilterSlot(uint32_t v) { return (v * 0x9E3779B1u) >> 16; }

// How often `pattern` occurs in `file`, overlapping ones included,
// counting no further than `limit`.
uint64_t CountUpTo(std::string_view file, std::string_view pattern, uint64_t limit) {
  uint64_t count = 0;
  for (size_t at = file.find(pattern); at != std::string_view::npos && count < limit;
       at = file.find(pattern, at + 1)) {
    ++count;
  }
  return count;
}

// The windows `c` grows through: one unchanged byte at a time, after the
// bytes and then before them in turn, while either side has one left and
// the window stays within kMaxLength.
void ChooseWindows(const ImageMap& map, uint64_t size, Candidate* c) {
  const size_t room = kMaxLength - static_cast<size_t>(c->end - c->begin);
  size_t before = 0;
  for (FileOffsetLookup edge = c->first; before < room && c->begin - before > c->left_bound;
       ++before) {
    const FileOffsetLookup place = LookUpFileOffset(map, c->begin - before - 1);
    if (!ReferenceContinues(place, edge)) break;
    edge = place;
  }
  size_t after = 0;
  for (FileOffsetLookup edge = LookUpFileOffset(map, c->end - 1);
       after < room && c->end + after < std::min(c->right_bound, size); ++after) {
    const FileOffsetLookup place = LookUpFileOffset(map, c->end + after);
    if (!ReferenceContinues(edge, place)) break;
    edge = place;
  }
  size_t left = 0, right = 0;
  c->windows.emplace_back(0, 0);
  bool prefer_right = true;
  while (left + right < room && (left < before || right < after)) {
    const bool take_right = right < after && (prefer_right || left == before);
    if (take_right) {
      ++right;
    } else {
      ++left;
    }
    prefer_right = !take_right;
    c->windows.emplace_back(left, right);
  }
  for (size_t w = 0; w < c->windows.size() && !c->anchor; ++w)
    if (c->Length(w) >= kAnchor) c->anchor = w;
}

// Another place `p` where candidate `c`'s anchor occurs: how far its
// windows match there.
void MatchElsewhere(std::string_view file, uint64_t p, Candidate* c) {
  const size_t a = *c->anchor;
  const uint64_t own = c->Start(a);
  if (p == own) return;
  const size_t length = c->Length(a);
  if (p > file.size() - length ||
      std::memcmp(file.data() + p + kAnchor, file.data() + own + kAnchor, length - kAnchor) != 0) {
    return;
  }
  size_t w = a;
  for (; w + 1 < c->windows.size(); ++w) {
    // The byte the next window adds, here and there.
    const uint64_t added = c->windows[w + 1].second > c->windows[w].second
                               ? c->end + c->windows[w + 1].second - 1
                               : c->begin - c->windows[w + 1].first;
    const uint64_t there = added + p - own;  // modulo 2^64: past either end is large
    if (there >= file.size() ||
        file[static_cast<size_t>(there)] != file[static_cast<size_t>(added)]) {
      break;
    }
  }
  c->widest_elsewhere = std::max(c->widest_elsewhere.value_or(0), w);
  if (w + 1 == c->windows.size()) ++c->last_elsewhere;
}

// One pass through `file` for every candidate's anchor.
void FindAnchors(std::string_view file, std::vector<Candidate>* candidates) {
  std::vector<std::pair<uint32_t, size_t>> anchors;  // value, candidate
  std::vector<uint64_t> filter((size_t{1} << 16) / 64, 0);
  for (size_t i = 0; i < candidates->size(); ++i) {
    const Candidate& c = (*candidates)[i];
    if (!c.anchor) continue;
    const uint32_t v = Load32(file.data() + c.Start(*c.anchor));
    anchors.emplace_back(v, i);
    filter[FilterSlot(v) >> 6] |= uint64_t{1} << (FilterSlot(v) & 63);
  }
  if (anchors.empty() || file.size() < kAnchor) return;
  std::sort(anchors.begin(), anchors.end());
  const char* const data = file.data();
  const size_t last = file.size() - kAnchor;
  for (size_t p = 0; p <= last; ++p) {
    const uint32_t v = Load32(data + p);
    const uint32_t slot = FilterSlot(v);
    if (!((filter[slot >> 6] >> (slot & 63)) & 1)) continue;
    auto it = std::lower_bound(anchors.begin(), anchors.end(), std::make_pair(v, size_t{0}));
    for (; it != anchors.end() && it->first == v; ++it)
      MatchElsewhere(file, p, &(*candidates)[it->second]);
  }
}

// The window that `c` becomes, and how often its bytes occur in `file`.
std::pair<size_t, uint64_t> Choose(std::string_view file, const Candidate& c) {
  const size_t last = c.windows.size() - 1;
  auto occurrences = [&](size_t w, uint64_t limit) {
    // Start is within `file`, whose size is a size_t.
    return CountUpTo(file, file.substr(static_cast<size_t>(c.Start(w)), c.Length(w)), limit);
  };
  if (c.anchor) {
    if (c.widest_elsewhere) {
      if (*c.widest_elsewhere < last) return {*c.widest_elsewhere + 1, 1};
      return {last, 1 + c.last_elsewhere};
    }
    // The anchor window occurs only here: so may a narrower one.
    size_t w = *c.anchor;
    while (w > 0 && occurrences(w - 1, 2) == 1) --w;
    return {w, 1};
  }
  // Too little room for an anchor: each window counted on its own.
  for (size_t w = 0; w <= last; ++w)
    if (occurrences(w, 2) == 1) return {w, 1};
  return {last, occurrences(last, UINT64_MAX)};
}

std::vector<PlannedEntry> ReferencePlan(std::string_view original, const ImageMap& map,
                                      const std::vector<ByteRange>& runs) {
  // The changed bytes of each entry: a run, or close ones joined while the
  // entry stays within kMaxLength and one part of the file.
  std::vector<Candidate> candidates;
  Changes changes(runs);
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
        joined = ReferenceContinues(edge, place);
        edge = place;
      }
      if (!joined) break;
      last = edge;
      c.end = *at + 1;
      ++c.changed;
      at = changes.From(c.end);
    }
    candidates.push_back(c);
  }
  // Neighbours share the unchanged bytes between them half and half, so
  // that no two entries check the same byte.
  for (size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    c.left_bound = i == 0 ? 0 : candidates[i - 1].right_bound;
    c.right_bound = i + 1 == candidates.size()
                        ? original.size()
                        : c.end + (candidates[i + 1].begin - c.end) / 2;
    ChooseWindows(map, original.size(), &c);
  }
  FindAnchors(original, &candidates);

  std::vector<PlannedEntry> entries;
  entries.reserve(candidates.size());
  for (const Candidate& c : candidates) {
    const auto [w, count] = Choose(original, c);
    PlannedEntry& e = entries.emplace_back();
    e.offset = c.Start(w);
    e.length = c.Length(w);
    e.first_change = c.begin;
    e.changed = c.changed;
    e.old_count = count;
    if (c.first.section) e.va = static_cast<uint32_t>(c.first.va - c.windows[w].first);
  }
  return entries;
}

}  // namespace reference

using testing::BuildPe;

// An image of `size` bytes: headers, then .text (VA 0x401000) holding
// bytes up to `text_end`, then .data (at a VA of its own) to 0x200 before
// the end, then an overlay; contents from `fill`, by file offset.
template <typename Fill>
std::string Image(size_t size, size_t text_end, Fill fill) {
  const auto text = static_cast<uint32_t>(text_end - 0x200);
  const auto data = static_cast<uint32_t>(size - 0x200 - text_end);
  std::string image = BuildPe(0x400000, {{text, 0x1000, text, 0x200, ".text"},
                                         {data, 0x1000 + ((text + 0xFFF) & ~0xFFFu), data,
                                          static_cast<uint32_t>(text_end), ".data"}});
  const size_t headers = image.size();
  image.resize(size);
  for (size_t i = headers; i < size; ++i) image[i] = static_cast<char>(fill(i));
  return image;
}

struct Planned {
  std::vector<PlannedEntry> now, before;
  PlanStats stats;
};

Planned PlanBoth(const std::string& original, const std::string& patched) {
  MemoryFile file(const_cast<std::string*>(&original));
  ImageMap map;
  EXPECT_EQ(LoadImageMap(file, &map), LoadImageResult::kLoaded);
  Planned p;
  p.now = PlanEntries(original, patched, map, &p.stats);
  p.before = reference::ReferencePlan(original, map, reference::DifferingRuns(original, patched));
  return p;
}

void ExpectSame(const std::vector<PlannedEntry>& now, const std::vector<PlannedEntry>& before) {
  ASSERT_EQ(now.size(), before.size());
  for (size_t i = 0; i < now.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(now[i].offset, before[i].offset);
    EXPECT_EQ(now[i].length, before[i].length);
    EXPECT_EQ(now[i].va, before[i].va);
    EXPECT_EQ(now[i].first_change, before[i].first_change);
    EXPECT_EQ(now[i].changed, before[i].changed);
    EXPECT_EQ(now[i].old_count, before[i].old_count);
  }
}

uint8_t Random(size_t i) { return static_cast<uint8_t>((i * 0x9E3779B97F4A7C15ULL) >> 56); }

TEST(PlanEntries, SameAsTheReferenceOnHardInputs) {
  constexpr size_t kSize = 0x8000, kTextEnd = 0x6000;
  struct Case {
    const char* name;
    uint8_t (*original)(size_t);
    // The patched byte at `i`, from the original's.
    uint8_t (*patched)(size_t i, uint8_t was);
  } cases[] = {
      {"a module put into 0xFF free space", [](size_t i) -> uint8_t {
         return i < 0x3000 ? Random(i) : 0xFF;
       },
       [](size_t i, uint8_t was) -> uint8_t {
         return i >= 0x4000 && i < 0x5000 ? Random(i * 7 + 1) : was;
       }},
      {"one-byte changes in 0xFF fill", [](size_t) -> uint8_t { return 0xFF; },
       [](size_t i, uint8_t was) -> uint8_t { return i % 97 == 3 ? 0x00 : was; }},
      {"all zero, a change every 40 bytes", [](size_t) -> uint8_t { return 0; },
       [](size_t i, uint8_t was) -> uint8_t { return i % 40 == 0 ? 0x5A : was; }},
      {"all zero, every other byte", [](size_t) -> uint8_t { return 0; },
       [](size_t i, uint8_t was) -> uint8_t { return i % 2 ? 1 : was; }},
      {"random, every other byte", Random,
       [](size_t i, uint8_t was) -> uint8_t { return i % 2 ? static_cast<uint8_t>(~was) : was; }},
      {"period 7, a change every 23 bytes", [](size_t i) -> uint8_t {
         return static_cast<uint8_t>("KESTREL"[i % 7]);
       },
       [](size_t i, uint8_t was) -> uint8_t { return i % 23 == 0 ? 0 : was; }},
      {"period 3, runs of 1 to 40 bytes", [](size_t i) -> uint8_t {
         return static_cast<uint8_t>(i % 3 + 1);
       },
       [](size_t i, uint8_t was) -> uint8_t {
         return (i / 64) % 2 == 0 && i % 64 < 1 + (i / 128) % 40 ? 0xEE : was;
       }},
      {"0xFF fill, runs of every length", [](size_t i) -> uint8_t {
         return i % 1024 == 512 ? Random(i) : 0xFF;
       },
       [](size_t i, uint8_t was) -> uint8_t {
         return i % 50 < 1 + (i / 50) % 33 && i % 50 < 33 ? 0x00 : was;
       }},
      {"random, short changes at random gaps", Random,
       [](size_t i, uint8_t was) -> uint8_t {
         return Random(i * 13 + 5) < 24 ? static_cast<uint8_t>(was ^ 0x80) : was;
       }},
      {"fill with rare marks, changes beside them", [](size_t i) -> uint8_t {
         return i % 300 == 0 ? Random(i) : 0xFF;
       },
       [](size_t i, uint8_t was) -> uint8_t { return i % 300 == 6 ? 0x11 : was; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = Image(kSize, kTextEnd, c.original);
    std::string patched = original;
    for (size_t i = 0x200; i < kSize; ++i)
      patched[i] = static_cast<char>(c.patched(i, static_cast<uint8_t>(original[i])));
    const Planned p = PlanBoth(original, patched);
    ASSERT_FALSE(p.now.empty());
    ExpectSame(p.now, p.before);
  }
}

TEST(PlanEntries, SameAsTheReferenceOnRandomPairs) {
  std::mt19937_64 random(25);
  for (int pair = 0; pair < 60; ++pair) {
    SCOPED_TRACE(pair);
    const size_t size = 0x400 + random() % 0x3000;
    const size_t text_end = 0x200 + 0x100 + random() % (size - 0x500);
    const int style = static_cast<int>(random() % 4);
    const uint64_t seed = random();
    std::string original = Image(size, text_end, [&](size_t i) -> uint8_t {
      switch (style) {
        case 0: return Random(i ^ seed);
        case 1: return Random(i ^ seed) < 8 ? Random(i) : 0;
        case 2: return static_cast<uint8_t>(i % (2 + seed % 9));
        default: return 0xFF;
      }
    });
    std::string patched = original;
    const size_t edits = 1 + random() % 40;
    for (size_t e = 0; e < edits; ++e) {
      const size_t at = 0x200 + random() % (size - 0x200);
      const size_t length = std::min<size_t>(1 + random() % 40, size - at);
      for (size_t i = at; i < at + length; ++i)
        patched[i] = static_cast<char>(static_cast<uint8_t>(patched[i]) ^ (1 + random() % 255));
    }
    const Planned p = PlanBoth(original, patched);
    ExpectSame(p.now, p.before);
  }
}

// The work grows with the file, never with the file times the entries:
// twice the file with twice the entries takes about twice the work (the
// reference's took four times), on fill where every place looks like every
// window.
TEST(PlanEntries, WorkIsLinearOnFill) {
  struct Case {
    const char* name;
    uint8_t (*original)(size_t i, size_t size);
    bool (*changed)(size_t i, size_t size);
  } cases[] = {
      {"a module put into 0xFF",
       [](size_t i, size_t size) -> uint8_t { return i < size / 2 ? Random(i) : 0xFF; },
       [](size_t i, size_t size) { return i >= size * 3 / 4 && i < size * 3 / 4 + size / 16; }},
      {"all zero, a change every 40 bytes", [](size_t, size_t) -> uint8_t { return 0; },
       [](size_t i, size_t) { return i % 40 == 0; }},
      {"all zero, every other byte", [](size_t, size_t) -> uint8_t { return 0; },
       [](size_t i, size_t) { return i % 2 == 1; }},
      {"0xFF, runs of every length", [](size_t, size_t) -> uint8_t { return 0xFF; },
       [](size_t i, size_t) { return i % 50 < 1 + (i / 50) % 33 && i % 50 < 33; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanStats stats[2];
    for (size_t half = 0; half < 2; ++half) {
      const size_t size = size_t{1} << (18 + half);
      const std::string original =
          Image(size, size - 0x1000, [&](size_t i) { return c.original(i, size); });
      std::string patched = original;
      for (size_t i = 0x200; i < size; ++i)
        if (c.changed(i, size)) patched[i] = static_cast<char>(original[i] ^ 0x5A);
      MemoryFile file(const_cast<std::string*>(&original));
      ImageMap map;
      ASSERT_EQ(LoadImageMap(file, &map), LoadImageResult::kLoaded);
      const std::vector<PlannedEntry> entries =
          PlanEntries(original, patched, map, &stats[half]);
      ASSERT_GT(entries.size(), 250u);
      // A first pass and at most a binary search over 32 windows.
      EXPECT_LE(stats[half].passes, 6u);
      // Each pass looks at every byte, and where it meets a likely
      // occurrence, probes and compares for each length there is (32 at most).
      EXPECT_LE(stats[half].work, stats[half].passes * size * 600);
    }
    EXPECT_EQ(stats[1].passes, stats[0].passes);
    EXPECT_LE(stats[1].work, stats[0].work * 5 / 2) << stats[0].work << " " << stats[1].work;
  }
}

}  // namespace
}  // namespace kestrel
