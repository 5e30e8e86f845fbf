#include "diff/context_count.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace kestrel {
namespace {

constexpr size_t kMaxAnchor = 4;

// A run of one byte value at least this long is crossed in a few steps: the
// positions deep inside it all see the same bytes around them.
constexpr size_t kLongRun = 256;
// Every byte a position's places read lies within this many before it and
// kInsideAfter after it (the anchor sits within the first 28 bytes of a
// core, and a window holds 32).
constexpr size_t kInsideBefore = 64;
constexpr size_t kInsideAfter = 32;

constexpr unsigned kFilterBits = 18;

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

size_t FilterSlot(uint32_t value, size_t length) {
  if (length <= 2) return value;  // one bit for each value
  return (value * 0x9E3779B1u) >> (32 - kFilterBits);
}

}  // namespace

size_t ContextCount::Add(std::string_view bytes, size_t before, size_t core) {
  Place& place = places_.emplace_back();
  place.bytes.assign(bytes);
  place.before = before;
  place.core = core;
  place.after = bytes.size() - before - core;
  place.anchor_length = std::min(core, kMaxAnchor);
  // The anchor with the most distinct bytes: a core that is partly fill is
  // looked up by the part that is not.
  size_t best = 0;
  for (size_t at = 0; at + place.anchor_length <= core; ++at) {
    const std::string_view gram = bytes.substr(before + at, place.anchor_length);
    size_t distinct = 0;
    for (size_t i = 0; i < gram.size(); ++i)
      distinct += gram.find(gram[i]) == i;
    if (distinct > best) {
      best = distinct;
      place.anchor = at;
    }
  }
  return places_.size() - 1;
}

class ContextCount::Scanner {
 public:
  Scanner(const std::vector<Place>& places, std::string_view file)
      : places_(places), data_(file.data()), size_(file.size()) {
    for (size_t i = 0; i < places.size(); ++i) {
      const Place& place = places[i];
      Anchors& anchors = anchors_[place.anchor_length];
      const uint32_t value = Load(place.bytes.data() + place.before + place.anchor, place.anchor_length);
      anchors.sorted.emplace_back(value, static_cast<uint32_t>(i));
      if (anchors.filter.empty()) {
        const size_t bits = place.anchor_length <= 2 ? size_t{1} << (8 * place.anchor_length)
                                                     : size_t{1} << kFilterBits;
        anchors.filter.assign((bits + 63) / 64, 0);
        lengths_.push_back(place.anchor_length);
      }
      const size_t slot = FilterSlot(value, place.anchor_length);
      anchors.filter[slot / 64] |= uint64_t{1} << (slot % 64);
    }
    for (Anchors& anchors : anchors_) std::sort(anchors.sorted.begin(), anchors.sorted.end());
    std::sort(lengths_.begin(), lengths_.end());
  }

  Tally Run() {
    Tally tally;
    if (places_.empty()) return tally;
    size_t run_checked = 0;
    for (size_t t = 0; t < size_; ++t) {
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
  struct Anchors {
    std::vector<std::pair<uint32_t, uint32_t>> sorted;  // value, place
    std::vector<uint64_t> filter;                       // a bit per slot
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

  // Every place whose anchor is at `t`.
  void Visit(size_t t, uint32_t v, size_t room) {
    for (const size_t length : lengths_) {
      if (length > room) break;
      const uint32_t value = v & Mask(length);
      const Anchors& anchors = anchors_[length];
      const size_t slot = FilterSlot(value, length);
      if (!((anchors.filter[slot / 64] >> (slot % 64)) & 1)) continue;
      auto it = std::lower_bound(anchors.sorted.begin(), anchors.sorted.end(),
                                 std::make_pair(value, uint32_t{0}));
      for (; it != anchors.sorted.end() && it->first == value; ++it) Try(it->second, t);
    }
  }

  // Place `index` with its anchor at `t`: how far its context matches.
  void Try(uint32_t index, size_t t) {
    const Place& place = places_[index];
    ++steps_;
    if (t < place.anchor) return;
    const size_t at = t - place.anchor;
    if (place.core > size_ - at) return;
    const char* own = place.bytes.data() + place.before;
    steps_ += place.core;
    if (std::memcmp(data_ + at, own, place.core) != 0) return;
    size_t left = 0, right = 0;
    while (left < place.before && left < at && data_[at - 1 - left] == own[-1 - static_cast<ptrdiff_t>(left)])
      ++left;
    const size_t end = at + place.core;
    while (right < place.after && right < size_ - end && data_[end + right] == own[place.core + right])
      ++right;
    steps_ += left + right;
    Add(index, left, right, at, 1);
    if (recording_) found_.push_back({index, left, right, at});
  }

  void Add(uint32_t place, size_t left, size_t right, uint64_t core_at, uint64_t times) {
    Point& point = points_[uint64_t{place} << 16 | left << 8 | right];
    for (uint64_t i = 0; i < times && point.count + i < kShown; ++i)
      point.first[point.count + i] = core_at + i;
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

  // The windows' counts from the points where the context matched so far.
  void Finish(Tally* tally) const {
    tally->steps_ = steps_;
    tally->grids_.resize(places_.size());
    for (size_t i = 0; i < places_.size(); ++i) {
      Tally::Grid& grid = tally->grids_[i];
      grid.after = places_[i].after;
      grid.cells.assign((places_[i].before + 1) * (grid.after + 1), Occurrences());
    }
    for (const auto& [key, point] : points_) {
      Tally::Grid& grid = tally->grids_[key >> 16];
      Occurrences& cell = grid.cells[((key >> 8) & 0xFF) * (grid.after + 1) + (key & 0xFF)];
      cell.count = point.count;
      cell.first = point.first;
    }
    // A window occurs wherever a point at least as wide on both sides was
    // found: sums from the widest down.
    for (size_t i = 0; i < places_.size(); ++i) {
      Tally::Grid& grid = tally->grids_[i];
      const size_t before = places_[i].before, after = grid.after, width = after + 1;
      for (size_t l = before + 1; l-- > 0;) {
        for (size_t r = after + 1; r-- > 0;) {
          Occurrences& cell = grid.cells[l * width + r];
          const Occurrences* wider_left = l < before ? &grid.cells[(l + 1) * width + r] : nullptr;
          const Occurrences* wider_right = r < after ? &grid.cells[l * width + r + 1] : nullptr;
          const Occurrences* both =
              wider_left && wider_right ? &grid.cells[(l + 1) * width + r + 1] : nullptr;
          // The first places are among the first of the three parts; the
          // two wider ones share those of `both`.
          std::array<uint64_t, 3 * kShown> places;
          size_t n = 0;
          const Occurrences* own = &cell;
          for (const Occurrences* part : {own, wider_left, wider_right}) {
            if (!part) continue;
            const size_t shown = static_cast<size_t>(std::min<uint64_t>(part->count, kShown));
            n = static_cast<size_t>(std::copy_n(part->first.begin(), shown, places.begin() + n) -
                                    places.begin());
          }
          std::sort(places.begin(), places.begin() + n);
          n = static_cast<size_t>(std::unique(places.begin(), places.begin() + n) - places.begin());
          cell.count += (wider_left ? wider_left->count : 0) +
                        (wider_right ? wider_right->count : 0) - (both ? both->count : 0);
          std::copy_n(places.begin(), std::min(n, kShown), cell.first.begin());
        }
      }
    }
  }

  const std::vector<Place>& places_;
  const char* data_;
  size_t size_;
  std::array<Anchors, kMaxAnchor + 1> anchors_;  // by anchor length
  std::vector<size_t> lengths_;                  // the anchor lengths in use
  std::unordered_map<uint64_t, Point> points_;   // place, left, right -> where
  bool recording_ = false;
  std::vector<Found> found_;
  uint64_t steps_ = 0;
};

ContextCount::Tally ContextCount::Scan(std::string_view file) const {
  return Scanner(places_, file).Run();
}

}  // namespace kestrel
