#include "match/context_count.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace kestrel {
namespace {

constexpr size_t kMaxAnchor = 4;

// A run of one byte value at least this long is crossed in a few steps: the
// positions deep inside it all see the same bytes around them.
constexpr size_t kLongRun = 256;
// Every byte a position's places read lies within this many before it and
// kInsideAfter after it: an anchor lies at most 3 bytes before a core and
// within the first 28 bytes of one, and a window holds 32.
constexpr size_t kInsideBefore = 64;
constexpr size_t kInsideAfter = 40;

// The filter of three- and four-byte anchors has 1024 bits or more for
// each, so that a position rarely passes it by chance, and stays small
// enough to be held close to the processor.
constexpr unsigned kMinFilterBits = 12, kMaxFilterBits = 22;
constexpr size_t kFilterBitsPerAnchor = 1024;

// Up to four bytes at `p`, the first lowest: the value an anchor is kept by.
uint32_t Load(const char* p, size_t room) {
  uint32_t v = 0;
  if (room >= 4 && std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 4);
    return v;
  }
  for (size_t i = std::min<size_t>(room, 4); i-- > 0;)
    v = v << 8 | static_cast<uint8_t>(p[i]);
  return v;
}

uint32_t Mask(size_t length) {
  return length >= 4 ? 0xFFFFFFFFu : (uint32_t{1} << (8 * length)) - 1;
}

size_t FilterSlot(uint32_t value, size_t length, unsigned bits) {
  if (length <= 2) return value;  // one bit for each value
  return (value * 0x9E3779B1u) >> (32 - bits);
}

// Puts `place` among the `*n` first places, in order, once, keeping the
// kShown first.
void Keep(uint64_t place, std::array<uint64_t, ContextCount::kShown>* first, size_t* n) {
  constexpr size_t kShown = ContextCount::kShown;
  size_t at = 0;
  while (at < *n && (*first)[at] < place) ++at;
  if (at == kShown || (at < *n && (*first)[at] == place)) return;
  for (size_t i = std::min(*n, kShown - 1); i > at; --i) (*first)[i] = (*first)[i - 1];
  (*first)[at] = place;
  *n = std::min(*n + 1, kShown);
}

}  // namespace

size_t ContextCount::Add(std::string_view bytes, size_t before, size_t core) {
  Place& place = places_.emplace_back();
  place.bytes.assign(bytes);
  place.before = before;
  place.core = core;
  place.after = bytes.size() - before - core;
  if (core >= kMaxAnchor) {
    // The four bytes of the core with the most distinct values: a core that
    // is partly fill is looked up by the part that is not.
    size_t best = 0, at = before;
    for (size_t from = before; from + kMaxAnchor <= before + core; ++from) {
      const std::string_view gram = bytes.substr(from, kMaxAnchor);
      size_t distinct = 0;
      for (size_t i = 0; i < gram.size(); ++i) distinct += gram.find(gram[i]) == i;
      if (distinct > best) {
        best = distinct;
        at = from;
      }
    }
    place.anchors.push_back({at, kMaxAnchor});
  } else {
    for (size_t from = before >= kMaxAnchor - 1 ? before - (kMaxAnchor - 1) : 0;
         from < before + core && from + kMaxAnchor <= bytes.size(); ++from)
      place.anchors.push_back({from, kMaxAnchor});
    place.anchors.push_back({before, core});
  }
  return places_.size() - 1;
}

class ContextCount::Scanner {
 public:
  Scanner(const std::vector<Place>& places, std::string_view file)
      : places_(places), data_(file.data()), size_(file.size()) {
    size_t anchor_count = 0;
    for (const Place& place : places) anchor_count += place.anchors.size();
    while (filter_bits_ < kMaxFilterBits &&
           (size_t{1} << filter_bits_) < kFilterBitsPerAnchor * anchor_count)
      ++filter_bits_;
    for (size_t i = 0; i < places.size(); ++i) {
      const Place& place = places[i];
      for (size_t k = 0; k < place.anchors.size(); ++k) {
        const Anchor& anchor = place.anchors[k];
        Anchors& anchors = anchors_[anchor.length];
        const uint32_t value = Load(place.bytes.data() + anchor.at, anchor.length);
        anchors.sorted.push_back({value, static_cast<uint32_t>(i), static_cast<uint32_t>(k)});
        if (anchors.filter.empty()) {
          const size_t bits = anchor.length <= 2 ? size_t{1} << (8 * anchor.length)
                                                 : size_t{1} << filter_bits_;
          anchors.filter.assign((bits + 63) / 64, 0);
          lengths_ |= 1u << anchor.length;
        }
        const size_t slot = FilterSlot(value, anchor.length, filter_bits_);
        anchors.filter[slot / 64] |= uint64_t{1} << (slot % 64);
      }
    }
    for (Anchors& anchors : anchors_) std::sort(anchors.sorted.begin(), anchors.sorted.end());
  }

  Tally Run() {
    Tally tally;
    if (places_.empty()) return tally;
    size_t run_checked = 0;
    for (size_t t = 0; t < size_; ++t) {
      t = Skip(t, run_checked);
      if (t == size_) break;
      const size_t room = size_ - t;
      const uint32_t v = Load(data_ + t, room);
      if (room >= 4 && t >= run_checked && ((v ^ (v >> 8)) & 0xFFFFFF) == 0) {
        size_t end = t + 4;
        while (end < size_ && data_[end] == data_[t]) ++end;
        run_checked = end;
        if (end - t >= kLongRun) {
          t = CrossRun(t, end);
          continue;
        }
      }
      Visit(t, v, room);
    }
    Finish(&tally);
    return tally;
  }

 private:
  struct Keyed {
    uint32_t value, place, anchor;
    bool operator<(const Keyed& other) const {
      return std::tie(value, place, anchor) < std::tie(other.value, other.place, other.anchor);
    }
  };
  struct Anchors {
    std::vector<Keyed> sorted;     // by value
    std::vector<uint64_t> filter;  // a bit per slot
  };
  struct Point {
    uint64_t count = 0;
    std::array<uint64_t, kShown> first{};
  };
  struct Found {
    uint32_t place;
    size_t left, right;
    uint64_t core_at;
  };

  // From `t` on, the first position where an anchor may lie or a run of
  // one value not yet looked at may begin; the last few positions are all
  // taken. One loop for each set of anchor lengths in use.
  size_t Skip(size_t t, size_t run_checked) const {
    switch (lengths_) {
#define KESTREL_SKIP(n) \
  case n:               \
    return SkipWith<n>(t, run_checked);
      KESTREL_SKIP(0x10) KESTREL_SKIP(0x12) KESTREL_SKIP(0x14) KESTREL_SKIP(0x16)
      KESTREL_SKIP(0x18) KESTREL_SKIP(0x1A) KESTREL_SKIP(0x1C) KESTREL_SKIP(0x1E)
#undef KESTREL_SKIP
      default:
        return t;  // no four-byte anchors: a file too short for any
    }
  }

  template <unsigned kLengths>
  size_t SkipWith(size_t t, size_t run_checked) const {
    const uint64_t* four = anchors_[4].filter.data();
    const uint64_t* three = anchors_[3].filter.data();
    const uint64_t* two = anchors_[2].filter.data();
    const uint64_t* one = anchors_[1].filter.data();
    const unsigned shift = 32 - filter_bits_;
    auto bit = [](const uint64_t* filter, uint32_t slot) { return (filter[slot / 64] >> (slot % 64)) & 1; };
    for (; t + kMaxAnchor <= size_; ++t) {
      const uint32_t v = Load(data_ + t, kMaxAnchor);
      uint64_t hit = bit(four, (v * 0x9E3779B1u) >> shift);
      if constexpr ((kLengths & 8) != 0) hit |= bit(three, ((v & 0xFFFFFF) * 0x9E3779B1u) >> shift);
      if constexpr ((kLengths & 4) != 0) hit |= bit(two, v & 0xFFFF);
      if constexpr ((kLengths & 2) != 0) hit |= bit(one, v & 0xFF);
      if (hit) return t;
      if (((v ^ (v >> 8)) & 0xFFFFFF) == 0 && t >= run_checked) return t;
    }
    return t;
  }

  // Every place with an anchor at `t`.
  void Visit(size_t t, uint32_t v, size_t room) {
    for (size_t length = 1; length <= kMaxAnchor; ++length) {
      if (!((lengths_ >> length) & 1)) continue;
      if (length > room) break;
      const uint32_t value = v & Mask(length);
      const Anchors& anchors = anchors_[length];
      const size_t slot = FilterSlot(value, length, filter_bits_);
      if (!((anchors.filter[slot / 64] >> (slot % 64)) & 1)) continue;
      auto it = std::lower_bound(anchors.sorted.begin(), anchors.sorted.end(), Keyed{value, 0, 0});
      for (; it != anchors.sorted.end() && it->value == value; ++it) Try(it->place, it->anchor, t);
    }
  }

  // Anchor `k` of place `index` at `t`: how far the place's context
  // matches there. A place whose core is met through several anchors is
  // taken at the first of them only.
  void Try(uint32_t index, uint32_t k, size_t t) {
    const Place& place = places_[index];
    const Anchor& anchor = place.anchors[k];
    const bool short_core = place.core < kMaxAnchor;
    const bool by_core = short_core && k + 1 == place.anchors.size();
    ++steps_;
    const char* bytes = place.bytes.data();
    if (short_core && !by_core && k > 0 && t > 0 && data_[t - 1] == bytes[anchor.at - 1]) return;
    if (t + place.before < anchor.at) return;
    const size_t at = t + place.before - anchor.at;  // where the core would be
    if (at > size_ || place.core > size_ - at) return;
    const char* own = bytes + place.before;
    steps_ += place.core;
    if (std::memcmp(data_ + at, own, place.core) != 0) return;
    size_t left = 0, right = 0;
    while (left < place.before && left < at &&
           data_[at - 1 - left] == own[-1 - static_cast<ptrdiff_t>(left)])
      ++left;
    const size_t end = at + place.core;
    while (right < place.after && right < size_ - end && data_[end + right] == own[place.core + right])
      ++right;
    steps_ += left + right;
    // Four bytes or more around a short core: met through an anchor of four.
    if (by_core && place.anchors.size() > 1 && left + place.core + right >= kMaxAnchor) return;
    Add(index, left, right, at, 1);
    if (recording_) found_.push_back({index, left, right, at});
  }

  void Add(uint32_t place, size_t left, size_t right, uint64_t core_at, uint64_t times) {
    Point& point = points_[uint64_t{place} << 16 | uint64_t{left} << 8 | right];
    for (size_t i = 0; i < times && point.count + i < kShown; ++i)
      point.first[static_cast<size_t>(point.count) + i] = core_at + i;
    point.count += times;
  }

  // A run of one byte value at [begin, end): the positions at least
  // kInsideBefore into it and kInsideAfter before its end see nothing but
  // that value, so the first of them stands for them all. Returns the last
  // position taken.
  size_t CrossRun(size_t begin, size_t end) {
    const size_t first = begin + kInsideBefore, last = end - kInsideAfter;
    for (size_t t = begin; t < first; ++t) Visit(t, Load(data_ + t, size_ - t), size_ - t);
    recording_ = true;
    found_.clear();
    Visit(first, Load(data_ + first, size_ - first), size_ - first);
    recording_ = false;
    for (const Found& f : found_) Add(f.place, f.left, f.right, f.core_at + 1, last - first);
    ++steps_;
    return last;
  }

  // The points where each place's context matched, by place.
  void Finish(Tally* tally) const {
    tally->steps_ = steps_;
    tally->places_.resize(places_.size());
    for (size_t i = 0; i < places_.size(); ++i) {
      tally->places_[i].before = places_[i].before;
      tally->places_[i].after = places_[i].after;
    }
    for (const auto& [key, point] : points_) {
      Tally::Match match;
      match.left = static_cast<size_t>((key >> 8) & 0xFF);
      match.right = static_cast<size_t>(key & 0xFF);
      match.occurrences.count = point.count;
      match.occurrences.first = point.first;
      tally->places_[static_cast<size_t>(key >> 16)].matches.push_back(match);
    }
  }

  const std::vector<Place>& places_;
  const char* data_;
  size_t size_;
  std::array<Anchors, kMaxAnchor + 1> anchors_;  // by anchor length
  unsigned lengths_ = 0;                         // a bit for each anchor length in use
  unsigned filter_bits_ = kMinFilterBits;
  std::unordered_map<uint64_t, Point> points_;   // place, left, right -> where
  bool recording_ = false;
  std::vector<Found> found_;
  uint64_t steps_ = 0;
};

ContextCount::Tally ContextCount::Scan(std::string_view file) const {
  return Scanner(places_, file).Run();
}

ContextCount::Windows ContextCount::Tally::Of(size_t place) const {
  const PlaceMatches& found = places_[place];
  Windows windows;
  windows.after_ = found.after;
  const size_t width = found.after + 1;
  windows.cells_.assign((found.before + 1) * width, Occurrences());
  for (const Match& match : found.matches) windows.cells_[match.left * width + match.right] = match.occurrences;
  // A window occurs wherever its context matched at least as far on both
  // sides: sums from the widest down.
  for (size_t l = found.before + 1; l-- > 0;) {
    for (size_t r = found.after + 1; r-- > 0;) {
      Occurrences& cell = windows.cells_[l * width + r];
      const Occurrences* wider_left = l < found.before ? &windows.cells_[(l + 1) * width + r] : nullptr;
      const Occurrences* wider_right = r < found.after ? &windows.cells_[l * width + r + 1] : nullptr;
      const Occurrences* both =
          wider_left && wider_right ? &windows.cells_[(l + 1) * width + r + 1] : nullptr;
      // The first places are among the first of the three parts, each in
      // file order; the two wider ones share those of `both`.
      std::array<uint64_t, kShown> first{};
      size_t n = 0;
      const Occurrences* own = &cell;
      for (const Occurrences* part : {own, wider_left, wider_right}) {
        if (!part) continue;
        const size_t shown = static_cast<size_t>(std::min<uint64_t>(part->count, kShown));
        for (size_t k = 0; k < shown; ++k) Keep(part->first[k], &first, &n);
      }
      cell.count += (wider_left ? wider_left->count : 0) +
                    (wider_right ? wider_right->count : 0) - (both ? both->count : 0);
      cell.first = first;
    }
  }
  return windows;
}

}  // namespace kestrel
