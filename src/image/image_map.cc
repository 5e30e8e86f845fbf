#include "image/image_map.h"

#include <algorithm>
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
  std::vector<Cover> held;    // RVAs with bytes in the file
  std::vector<Cover> loaded;  // RVAs in a section's loaded range
  // Built at the first offset looked up: a run converts only VAs. A map is
  // read by one thread.
  mutable bool offsets_built = false;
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

// The lowest-ranked interval at every point, as sorted disjoint pieces:
// the endpoints cut the line into at most 2n slots, and each slot is
// painted once, by the first interval in rank order that reaches it.
std::vector<Cover> LowestCover(std::vector<Interval> intervals) {
  std::erase_if(intervals, [](const Interval& i) { return i.lo >= i.hi; });
  std::vector<uint64_t> cuts;
  cuts.reserve(intervals.size() * 2);
  for (const Interval& i : intervals) {
    cuts.push_back(i.lo);
    cuts.push_back(i.hi);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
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
  const auto by_rank = [](const Interval& a, const Interval& b) { return a.rank < b.rank; };
  if (!std::is_sorted(intervals.begin(), intervals.end(), by_rank))
    std::stable_sort(intervals.begin(), intervals.end(), by_rank);
  const auto slot = [&cuts](uint64_t point) {
    return static_cast<uint32_t>(std::lower_bound(cuts.begin(), cuts.end(), point) - cuts.begin());
  };
  for (uint32_t n = 0; n < intervals.size(); ++n) {
    const uint32_t end = slot(intervals[n].hi);
    for (uint32_t at = unpainted(slot(intervals[n].lo)); at < end; at = unpainted(at)) {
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

std::shared_ptr<const SectionIndex> BuildIndex(const ImageMap& map) {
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
  index->held = LowestCover(std::move(held));
  index->loaded = LowestCover(std::move(loaded));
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
  index.offsets_built = true;
}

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
  map->sections.reset();
  map->sections_read = 0;
  map->index.reset();
  if (map->section_count == 0) return LoadImageResult::kLoaded;

  // Only as many records as the file can hold are allocated and kept.
  const uint64_t size = file.Size();
  const uint64_t available = size > table ? size - table : 0;
  const auto wanted = static_cast<size_t>(
      std::min<uint64_t>(map->section_count, available / kSectionHeaderSize));
  if (wanted == 0) return LoadImageResult::kLoaded;
  map->sections.reset(new (std::nothrow) SectionHeader[wanted]);
  if (!map->sections) return LoadImageResult::kNoMemory;
  const size_t got =
      file.ReadAt(table, reinterpret_cast<uint8_t*>(map->sections.get()),
                  wanted * kSectionHeaderSize);
  map->sections_read = got / kSectionHeaderSize;
  try {
    map->index = BuildIndex(*map);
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
  if (!map.index->offsets_built) BuildOffsetIndex(map, *map.index);
  if (const Cover* raw = Find(map.index->raw, offset)) found.raw = &map.sections[raw->section];
  if (const Cover* back = Find(map.index->back, offset)) {
    found.section = &map.sections[back->section];
    found.va = map.image_base + static_cast<uint32_t>(offset - static_cast<uint64_t>(back->delta));
  }
  return found;
}

}  // namespace kestrel
