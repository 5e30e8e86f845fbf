#include "image/image_map.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

namespace kestrel {

// Each answer of the lookups is "the first section in table order that
// ..." over intervals that may overlap, repeat or come in any order. The
// index holds, per kind of interval, the disjoint pieces of the line with
// the first section covering each: at most twice as many pieces as
// sections, each found by a binary search.
struct Cover {
  uint64_t lo;
  uint64_t hi;
  uint32_t section;
  int64_t delta;  // file offset minus RVA, for the offsets a VA leads back to
};

struct SectionIndex {
  // The records it was built from, which every map sharing it holds, and
  // how many.
  std::shared_ptr<const SectionHeader[]> records;
  size_t count = 0;
  std::vector<Cover> held;    // RVAs with bytes in the file
  std::vector<Cover> loaded;  // RVAs in a section's loaded range
  // Built at the first offset looked up: a run converts only VAs.
  mutable std::once_flag offsets_built;
  mutable std::vector<Cover> raw;   // offsets in a section's raw data
  mutable std::vector<Cover> back;  // offsets that a VA leads back to
};

namespace {

constexpr uint64_t k4G = uint64_t{1} << 32;

struct Interval {
  uint64_t lo;
  uint64_t hi;
  uint32_t rank;     // the lower wins where intervals overlap
  uint32_t section;  // what the cover says there
  int64_t delta;
};

// Where interval i begins (endpoint 2i) or ends (endpoint 2i + 1).
uint64_t EndpointAt(const std::vector<Interval>& intervals, uint32_t endpoint) {
  const Interval& i = intervals[endpoint / 2];
  return endpoint % 2 ? i.hi : i.lo;
}

// Every endpoint of the intervals in order of where it lies, ties in
// endpoint order, by a radix sort: linear in the number of intervals,
// whatever their bounds. A few are sorted by comparison, as a table of many
// small groups would pay for the radix's counts in each.
std::vector<uint32_t> SortedEndpoints(const std::vector<Interval>& intervals) {
  std::vector<uint32_t> order(2 * intervals.size()), other;
  std::iota(order.begin(), order.end(), uint32_t{0});
  if (order.size() <= 256) {
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return EndpointAt(intervals, a) < EndpointAt(intervals, b);
    });
    return order;
  }
  other.resize(order.size());
  uint64_t all_bits = 0;
  for (const Interval& i : intervals) all_bits |= i.lo | i.hi;
  constexpr int kDigit = 11;
  std::vector<uint32_t> place(size_t{1} << kDigit);
  for (int shift = 0; shift < 64 && (all_bits >> shift) != 0; shift += kDigit) {
    const auto digit = [&](uint32_t endpoint) {
      return static_cast<size_t>((EndpointAt(intervals, endpoint) >> shift) &
                                 ((uint64_t{1} << kDigit) - 1));
    };
    std::fill(place.begin(), place.end(), 0);
    for (const uint32_t e : order) ++place[digit(e)];
    uint32_t sum = 0;
    for (uint32_t& n : place) sum += std::exchange(n, sum);
    for (const uint32_t e : order) other[place[digit(e)]++] = e;
    order.swap(other);
  }
  return order;
}

// The lowest-ranked interval at every point, as sorted disjoint pieces:
// the endpoints cut the line into at most 2n slots, and each slot is
// painted once, by the first interval in rank order that reaches it.
std::vector<Cover> LowestCover(std::vector<Interval> intervals) {
  std::erase_if(intervals, [](const Interval& i) { return i.lo >= i.hi; });
  const auto by_rank = [](const Interval& a, const Interval& b) { return a.rank < b.rank; };
  if (!std::is_sorted(intervals.begin(), intervals.end(), by_rank))
    std::stable_sort(intervals.begin(), intervals.end(), by_rank);
  // Each endpoint's slot is its place among the distinct points, read off
  // the endpoints sorted once rather than searched for one by one.
  std::vector<uint64_t> cuts;
  std::vector<uint32_t> slot_of(2 * intervals.size());  // by endpoint
  for (const uint32_t e : SortedEndpoints(intervals)) {
    const uint64_t at = EndpointAt(intervals, e);
    if (cuts.empty() || cuts.back() != at) cuts.push_back(at);
    slot_of[e] = static_cast<uint32_t>(cuts.size() - 1);
  }
  const size_t slots = cuts.empty() ? 0 : cuts.size() - 1;
  constexpr uint32_t kBare = UINT32_MAX;
  std::vector<uint32_t> owner(slots, kBare);  // index into `intervals`
  std::vector<uint32_t> next(slots + 1);      // the first unpainted slot from here on
  std::iota(next.begin(), next.end(), uint32_t{0});
  const auto unpainted = [&next](uint32_t at) {
    uint32_t root = at;
    while (next[root] != root) root = next[root];
    while (next[at] != root) at = std::exchange(next[at], root);
    return root;
  };
  for (uint32_t n = 0; n < intervals.size(); ++n) {
    const uint32_t end = slot_of[2 * size_t{n} + 1];
    for (uint32_t at = unpainted(slot_of[2 * size_t{n}]); at < end; at = unpainted(at)) {
      owner[at] = n;
      next[at] = at + 1;
    }
  }
  std::vector<Cover> covers;
  for (size_t at = 0; at < slots; ++at) {
    if (owner[at] == kBare) continue;
    const Interval* o = &intervals[owner[at]];
    if (!covers.empty() && covers.back().hi == cuts[at] &&
        covers.back().section == o->section && covers.back().delta == o->delta) {
      covers.back().hi = cuts[at + 1];
    } else {
      covers.push_back({cuts[at], cuts[at + 1], o->section, o->delta});
    }
  }
  return covers;
}

const Cover* Find(const std::vector<Cover>& covers, uint64_t point) {
  auto after = std::upper_bound(covers.begin(), covers.end(), point,
                                [](uint64_t p, const Cover& c) { return p < c.lo; });
  if (after == covers.begin()) return nullptr;
  --after;
  return point < after->hi ? &*after : nullptr;
}

int64_t Delta(const SectionHeader& s) {
  return int64_t{s.PointerToRawData()} - int64_t{s.VirtualAddress()};
}

// A section's loaded range is empty when VirtualAddress + VirtualSize
// reaches 2^32: the end wraps below the start.
bool Loads(const SectionHeader& s) {
  return uint64_t{s.VirtualAddress()} + s.VirtualSize() < k4G;
}

// The offsets whose VA leads back to them. Offset x of section i's raw
// data (within VirtualSize) gives RVA (x - delta) mod 2^32; it leads back
// when the section holding that RVA maps it with the same delta. Cut at the
// wrap, each piece of i's bytes has one exact delta. A piece of a loading
// section is held by an earlier-or-same section wherever it reaches, so
// with a given delta it never beats the holder itself; only pieces that
// no lookup sees (a wrapping range, or past the wrap) can come first. So:
// per delta, the holders' offsets, and where such a piece comes first.
std::vector<Cover> LeadBack(const ImageMap& map, const std::vector<Cover>& held) {
  std::vector<Interval> holders;  // the held RVAs in file offsets
  holders.reserve(held.size());
  for (const Cover& c : held)
    holders.push_back({c.lo + static_cast<uint64_t>(c.delta), c.hi + static_cast<uint64_t>(c.delta),
                       c.section, c.section, c.delta});
  std::vector<Interval> unseen;
  for (size_t i = 0; i < map.sections_read; ++i) {
    const SectionHeader& s = map.sections[i];
    const uint64_t mapped = std::min(s.SizeOfRawData(), s.VirtualSize());
    const uint64_t pointer = s.PointerToRawData();
    const uint64_t to_wrap = k4G - s.VirtualAddress();
    const auto rank = static_cast<uint32_t>(i);
    if (!Loads(s))
      unseen.push_back({pointer, pointer + std::min(mapped, to_wrap), rank, rank, Delta(s)});
    if (mapped > to_wrap)
      unseen.push_back({pointer + to_wrap, pointer + mapped, rank, rank, Delta(s) + int64_t(k4G)});
  }
  const auto by_delta = [](const Interval& a, const Interval& b) {
    return a.delta != b.delta ? a.delta < b.delta : a.lo < b.lo;
  };
  std::sort(holders.begin(), holders.end(), by_delta);
  std::sort(unseen.begin(), unseen.end(), by_delta);

  std::vector<Interval> candidates;
  candidates.reserve(holders.size() + 2 * unseen.size());
  candidates.insert(candidates.end(), holders.begin(), holders.end());
  auto u = unseen.begin();
  for (auto h = holders.begin(); h != holders.end();) {
    const int64_t delta = h->delta;
    const auto h_end = std::find_if(h, holders.end(),
                                    [delta](const Interval& x) { return x.delta != delta; });
    while (u != unseen.end() && u->delta < delta) ++u;
    const auto u_end = std::find_if(u, unseen.end(),
                                    [delta](const Interval& x) { return x.delta != delta; });
    if (u != u_end) {
      // Both lists disjoint and sorted: their overlaps are linear in number.
      const std::vector<Cover> first = LowestCover(std::vector<Interval>(u, u_end));
      auto f = first.begin();
      for (auto x = h; x != h_end; ++x) {
        while (f != first.end() && f->hi <= x->lo) ++f;
        for (auto g = f; g != first.end() && g->lo < x->hi; ++g) {
          if (g->section < x->rank)
            candidates.push_back({std::max(g->lo, x->lo), std::min(g->hi, x->hi), g->section,
                                  x->section, delta});
        }
      }
    }
    h = h_end;
    u = u_end;
  }
  return LowestCover(std::move(candidates));
}

std::shared_ptr<SectionIndex> BuildIndex(const ImageMap& map) {
  std::vector<Interval> held, loaded;
  for (auto* list : {&held, &loaded}) list->reserve(map.sections_read);
  for (size_t i = 0; i < map.sections_read; ++i) {
    const SectionHeader& s = map.sections[i];
    const auto rank = static_cast<uint32_t>(i);
    const uint64_t start = s.VirtualAddress();
    if (Loads(s)) {
      loaded.push_back({start, start + s.VirtualSize(), rank, rank, Delta(s)});
      held.push_back({start, start + std::min(s.VirtualSize(), s.SizeOfRawData()), rank, rank,
                      Delta(s)});
    }
  }
  auto index = std::make_shared<SectionIndex>();
  // Where every section's file bytes cover what it loads (the usual code
  // and data sections), the two lines are one.
  const bool same = std::equal(held.begin(), held.end(), loaded.begin(),
                               [](const Interval& a, const Interval& b) { return a.hi == b.hi; });
  index->held = LowestCover(std::move(held));
  index->loaded = same ? index->held : LowestCover(std::move(loaded));
  return index;
}

void BuildOffsetIndex(const ImageMap& map, const SectionIndex& index) {
  std::vector<Interval> raw;
  raw.reserve(map.sections_read);
  for (size_t i = 0; i < map.sections_read; ++i) {
    const SectionHeader& s = map.sections[i];
    const auto rank = static_cast<uint32_t>(i);
    raw.push_back({s.PointerToRawData(), uint64_t{s.PointerToRawData()} + s.SizeOfRawData(),
                   rank, rank, Delta(s)});
  }
  index.raw = LowestCover(std::move(raw));
  index.back = LeadBack(map, index.held);
}

// The indexes that maps still hold: the maps of one image that a program
// loads one after another (the run, the relocations read for it, the
// checks of what it would write, the two builds a port reads in turns)
// then build each index once. A program holds a few at a time.
class LiveIndexes {
 public:
  static LiveIndexes& Get() {
    static LiveIndexes live;
    return live;
  }

  // A live index built from the `count` records at file offset `table`.
  // They are compared a piece at a time, so that a table seen before is
  // not read into a copy of its own.
  std::shared_ptr<const SectionIndex> Find(File& file, uint64_t table, size_t count) {
    std::vector<std::shared_ptr<const SectionIndex>> same_count;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      std::erase_if(indexes_, [](const auto& weak) { return weak.expired(); });
      for (const auto& weak : indexes_) {
        if (auto index = weak.lock(); index && index->count == count)
          same_count.push_back(std::move(index));
      }
    }
    for (auto& index : same_count)
      if (Holds(file, table, *index)) return std::move(index);
    return nullptr;
  }

  void Add(const std::shared_ptr<const SectionIndex>& index) {
    const std::lock_guard<std::mutex> lock(mutex_);
    indexes_.push_back(index);
  }

 private:
  static bool Holds(File& file, uint64_t table, const SectionIndex& index) {
    const auto* want = reinterpret_cast<const uint8_t*>(index.records.get());
    uint8_t piece[16 * 1024];
    for (size_t at = 0, size = index.count * kSectionHeaderSize; at < size;) {
      const size_t n = std::min(sizeof piece, size - at);
      if (file.ReadAt(table + at, piece, n) != n || std::memcmp(piece, want + at, n) != 0)
        return false;
      at += n;
    }
    return true;
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<const SectionIndex>> indexes_;
};

}  // namespace

LoadImageResult LoadImageMap(File& file, ImageMap* map) {
  uint8_t dos[kDosHeaderSize] = {};
  uint8_t nt[kNtHeadersSize] = {};
  file.ReadAt(0, dos, sizeof dos);
  const auto e_lfanew =
      static_cast<int32_t>(LoadLe(dos + kDosLfanewOffset, 4));
  if (e_lfanew >= 0) file.ReadAt(static_cast<uint64_t>(e_lfanew), nt, sizeof nt);

  // A negative e_lfanew leaves the headers zero: no sections.
  return LoadSectionTable(file, e_lfanew < 0 ? 0 : static_cast<uint64_t>(e_lfanew) + kNtHeadersSize,
                          LoadLe(nt + kNtImageBase, 4),
                          static_cast<uint16_t>(LoadLe(nt + kNtNumberOfSections, 2)), map);
}

LoadImageResult LoadSectionTable(File& file, uint64_t table, uint32_t image_base,
                                 uint16_t section_count, ImageMap* map) {
  map->image_base = image_base;
  map->section_count = section_count;
  map->sections = nullptr;
  map->records.reset();
  map->sections_read = 0;
  map->index.reset();
  if (map->section_count == 0) return LoadImageResult::kLoaded;

  // Only as many records as the file can hold are allocated and kept.
  const uint64_t size = file.Size();
  const uint64_t available = size > table ? size - table : 0;
  const auto wanted = static_cast<size_t>(
      std::min<uint64_t>(map->section_count, available / kSectionHeaderSize));
  if (wanted == 0) return LoadImageResult::kLoaded;
  std::shared_ptr<const SectionIndex> live;
  try {
    live = LiveIndexes::Get().Find(file, table, wanted);
  } catch (const std::bad_alloc&) {
    return LoadImageResult::kNoMemory;
  }
  if (live) {
    map->records = live->records;
    map->sections = map->records.get();
    map->sections_read = live->count;
    map->index = std::move(live);
    return LoadImageResult::kLoaded;
  }
  std::shared_ptr<SectionHeader[]> records;
  try {
    records.reset(new (std::nothrow) SectionHeader[wanted]);
  } catch (const std::bad_alloc&) {  // the shared count's own block
    return LoadImageResult::kNoMemory;
  }
  if (!records) return LoadImageResult::kNoMemory;
  const size_t got =
      file.ReadAt(table, reinterpret_cast<uint8_t*>(records.get()), wanted * kSectionHeaderSize);
  map->records = std::move(records);
  map->sections = map->records.get();
  map->sections_read = got / kSectionHeaderSize;
  try {
    const std::shared_ptr<SectionIndex> built = BuildIndex(*map);
    built->records = map->records;
    built->count = map->sections_read;
    LiveIndexes::Get().Add(built);
    map->index = built;
  } catch (const std::bad_alloc&) {
    return LoadImageResult::kNoMemory;
  }
  return LoadImageResult::kLoaded;
}

VirtualAddressLookup LookUpVirtualAddress(const ImageMap& map, uint32_t va) {
  VirtualAddressLookup found;
  if (!map.index) return found;
  const uint32_t rva = va - map.image_base;  // wraps below the image base
  // Computing an offset past the raw data would land in the next section's
  // bytes, the overlay or (PointerToRawData 0) the headers: only the bytes
  // the file holds count.
  if (const Cover* held = Find(map.index->held, rva)) {
    found.section = &map.sections[held->section];
    found.offset = uint64_t{found.section->PointerToRawData()} +
                   (rva - found.section->VirtualAddress());
  } else if (const Cover* loaded = Find(map.index->loaded, rva)) {
    found.uninitialised = &map.sections[loaded->section];
  }
  return found;
}

std::optional<uint64_t> VirtualToFileOffset(const ImageMap& map, uint32_t va) {
  return LookUpVirtualAddress(map, va).offset;
}

FileOffsetLookup LookUpFileOffset(const ImageMap& map, uint64_t offset) {
  FileOffsetLookup found;
  if (!map.index) return found;
  std::call_once(map.index->offsets_built, [&] { BuildOffsetIndex(map, *map.index); });
  if (const Cover* raw = Find(map.index->raw, offset)) found.raw = &map.sections[raw->section];
  if (const Cover* back = Find(map.index->back, offset)) {
    found.section = &map.sections[back->section];
    found.va = map.image_base + static_cast<uint32_t>(offset - static_cast<uint64_t>(back->delta));
  }
  return found;
}

}  // namespace kestrel
