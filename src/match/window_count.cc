#include "match/window_count.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

namespace kestrel {
namespace {

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Every bit of `h` reaches every bit of the result (two rounds of
// multiply and shift), the low bits that pick a slot included.
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

// Keyed afresh in every process, so that no file can be made whose windows
// share the slots of the tables.
uint64_t ProcessKey() {
  static const uint64_t key = [] {
    std::random_device device;
    return (uint64_t{device()} << 32 | device()) | 1;
  }();
  return key;
}

// A hash of `length` bytes at `p` that reads none past them: words that
// overlap at the end instead of a byte loop.
uint64_t Fingerprint(const uint8_t* p, size_t length) {
  uint64_t h = ProcessKey() ^ (length * 0x9E3779B97F4A7C15ULL);
  if (length < 4) {
    uint64_t v = 0;
    for (size_t i = 0; i < length; ++i) v |= uint64_t{p[i]} << (8 * i);
    return Mix(h ^ v);
  }
  if (length < 8) return Mix(h ^ (Load32(p) | uint64_t{Load32(p + length - 4)} << 32));
  for (size_t i = 0; i + 8 < length; i += 8) h = Mix(h ^ Load64(p + i)) * 0x9E3779B97F4A7C15ULL;
  return Mix(h ^ Load64(p + length - 8));
}

bool Bit(const std::vector<uint64_t>& bits, size_t at) { return (bits[at >> 6] >> (at & 63)) & 1; }
void SetBit(std::vector<uint64_t>* bits, size_t at) {
  (*bits)[at >> 6] |= uint64_t{1} << (at & 63);
}

size_t PowerOfTwoAtLeast(size_t n) { return std::bit_ceil(n < 2 ? size_t{2} : n); }

// The slot of a string's first four bytes in a table of `mask` + 1: the top
// bits of a keyed product, which all four bytes reach.
size_t SlotOfPrefix(uint32_t prefix, size_t mask) {
  return static_cast<size_t>(((prefix ^ ProcessKey()) * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

// `places` occurrences of a string, the first at `offset` and each
// `stride` bytes after the one before; the first two kept are the least
// of all added, in whatever order they come.
void AddPlaces(WindowCount::Found* f, uint64_t places, uint64_t offset, size_t stride = 1) {
  if (places == 0) return;
  uint64_t kept = std::min<uint64_t>(f->count, 2);
  for (uint64_t at = offset, n = std::min<uint64_t>(places, 2); n > 0; --n, at += stride) {
    if (kept == 0 || at < f->first) {
      f->second = f->first;
      f->first = at;
    } else if (kept == 1 || at < f->second) {
      f->second = at;
    }
    ++kept;
  }
  f->count += places;
}

// The period four bytes repeat with: 1 for one byte value, 2 for two
// taking turns, 0 for neither.
size_t PeriodOf(uint32_t four) {
  if (((four ^ (four >> 8)) & 0xFFFFFF) == 0) return 1;
  return (four >> 16) == (four & 0xFFFF) ? 2 : 0;
}

// The same for eight bytes.
size_t PeriodOf(uint64_t eight) {
  if (eight == std::rotr(eight, 8)) return 1;
  return eight == std::rotr(eight, 16) ? 2 : 0;
}

// The period of the run a string begins with, when it is one found in runs
// (WindowCount::RunStrings): three bytes of one, or four or more of it
// first; 0 otherwise.
size_t RunPeriod(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  if (s.size() < 3 || p[2] != p[0]) return 0;
  if (s.size() == 3) return p[1] == p[0] ? 1 : 2;
  return PeriodOf(Load32(p));
}

uint32_t UnitOf(const uint8_t* p, size_t period) {
  return period == 1 ? p[0] : 0x10000u | p[0] | uint32_t{p[1]} << 8;
}

// The key of a string that begins with `lead` bytes of a run of `unit` and
// then `n` (1 to 4, 4 for four or more) bytes at `after`.
uint64_t LeadKey(uint32_t unit, size_t lead, const uint8_t* after, size_t n) {
  uint64_t tail = 0;
  std::memcpy(&tail, after, n);
  return tail | uint64_t{n} << 32 | uint64_t{lead} << 35 | uint64_t{unit} << 41;
}

// The strings of WindowCount::kSampledLength bytes or more: a gram is
// eight bytes, one place in `step` is looked at, `step` at most kMaxStep,
// kMostGrams grams in all at most. A gram costs about
// what kBytesAGram bytes of a file cost to look at every place of: for
// strings that many in a file that small, or a step under kLeastStep
// (which costs more than looking at every place), every place is looked at
// instead.
constexpr size_t kGram = 8, kMaxStep = 16, kMostGrams = size_t{1} << 21;
constexpr size_t kLeastStep = WindowCount::kFewPlacesFrom - kGram + 1;
constexpr uint64_t kBytesAGram = 16;

// From file offset `offset` to the next multiple of `step`.
size_t NextSampled(uint64_t offset, size_t step) {
  return static_cast<size_t>((step - offset % step) % step);
}

// A gram's hash, keyed per process as the other tables are; which of the
// kinds of grams it is (WindowCount::GramKind) is part of the key.
uint64_t GramHash(uint64_t kind, uint64_t gram) {
  return Mix(gram ^ ProcessKey() ^ kind * 0x9E3779B97F4A7C15ULL);
}

// Two bits of one word of the filter; the word is the hash's top bits.
uint64_t FilterBits(uint64_t h) { return uint64_t{1} << (h & 63) | uint64_t{1} << ((h >> 6) & 63); }

size_t BucketOf(uint64_t h, unsigned bits) {
  return static_cast<size_t>(h >> 12) & ((size_t{1} << bits) - 1);
}

// A gram's entry: a 22-bit tag of its hash, the distance back from it to
// the string's start (0 to 24) and the string's length.
uint32_t Entry(uint64_t h, size_t back, size_t length) {
  return static_cast<uint32_t>((h >> 40) & 0x3FFFFF) << 10 | static_cast<uint32_t>(back) << 5 |
         static_cast<uint32_t>(length - WindowCount::kSampledLength);
}

}  // namespace

size_t WindowCount::Add(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t length = bytes.size();
  const uint64_t fingerprint = Fingerprint(p, length);
  if (!slots_.empty()) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(fingerprint) & mask; slots_[i].index != 0;
         i = (i + 1) & mask) {
      ++work_;
      if (slots_[i].fingerprint == fingerprint && strings_[slots_[i].index - 1] == bytes)
        return slots_[i].index - 1;
    }
  }
  strings_.push_back(bytes);
  found_.emplace_back();
  has_length_[length] = true;
  if (2 * strings_.size() > slots_.size()) {
    Grow();  // places every string, this one included
  } else {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(fingerprint) & mask;
    while (slots_[i].index != 0) i = (i + 1) & mask;
    slots_[i] = {fingerprint, static_cast<uint32_t>(strings_.size())};
  }
  return strings_.size() - 1;
}

void WindowCount::Grow() {
  slots_.assign(PowerOfTwoAtLeast(4 * strings_.size()), Slot{});
  const size_t mask = slots_.size() - 1;
  for (size_t s = 0; s < strings_.size(); ++s) {
    const uint64_t fingerprint =
        Fingerprint(reinterpret_cast<const uint8_t*>(strings_[s].data()), strings_[s].size());
    size_t i = static_cast<size_t>(fingerprint) & mask;
    while (slots_[i].index != 0) i = (i + 1) & mask;
    slots_[i] = {fingerprint, static_cast<uint32_t>(s + 1)};
  }
}

uint32_t WindowCount::Find(const uint8_t* at, size_t length) {
  const uint64_t fingerprint = Fingerprint(at, length);
  if (!Bit(fingerprints_, static_cast<size_t>(fingerprint >> fingerprint_shift_))) return kNone;
  const size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(fingerprint) & mask; slots_[i].index != 0;
       i = (i + 1) & mask) {
    ++work_;
    if (slots_[i].fingerprint != fingerprint) continue;
    const std::string_view s = strings_[slots_[i].index - 1];
    work_ += length;
    // The strings are distinct: no other can be equal.
    if (s.size() == length && std::memcmp(s.data(), at, length) == 0) return slots_[i].index - 1;
  }
  return kNone;
}

void WindowCount::Hit(const uint8_t* at, size_t length, uint64_t offset) {
  if (const uint32_t index = Find(at, length); index != kNone)
    AddPlaces(&found_[index], 1, offset);
}

size_t WindowCount::CountRun(const uint8_t* data, size_t at, size_t period, size_t to,
                             size_t avail, uint64_t offset) {
  // Where the run ends, as far as the bytes known tell.
  size_t end = at + 4;
  while (end + 8 <= avail && Load64(data + end) == Load64(data + end - period)) end += 8;
  while (end < avail && data[end] == data[end - period]) ++end;
  // The places with four bytes of it or more ahead: `end - t` at place t,
  // all the bytes there are when the file ends at `end` (at the last
  // places), at least kMaxLength otherwise (the rest come later). Each
  // `period`-th of them begins with the same unit.
  const size_t last = std::min(to, end - 3);
  work_ += (end - at) / 8 + 2;
  for (size_t phase = 0; phase < period && at + phase < last; ++phase) {
    const size_t first = at + phase;
    const uint64_t offset_of_first = offset + phase;
    auto places_before = [&](size_t past) -> uint64_t {
      return past > first ? (past - first + period - 1) / period : 0;
    };
    const uint64_t places = places_before(last);
    auto add_value = [&](size_t length, size_t value) {
      ByValue& by = by_value_[length];
      if (!((by.is[value >> 6] >> (value & 63)) & 1)) return;
      Found f{by.count[value], by.first[value], by.second[value]};
      AddPlaces(&f, places, offset_of_first, period);
      by.count[value] = f.count;
      by.first[value] = f.first;
      by.second[value] = f.second;
    };
    if (has_length_[1]) add_value(1, data[first]);
    if (has_length_[2]) add_value(2, data[first] | size_t{data[first + 1]} << 8);
    const uint32_t unit = UnitOf(data + first, period);
    const RunStrings* run = RunsOf(unit);
    if (!run) continue;
    // The run alone, `length` long: at the places with that much ahead.
    for (uint64_t lengths = run->whole_lengths; lengths != 0; lengths &= lengths - 1) {
      const auto length = static_cast<size_t>(std::countr_zero(lengths));
      ++work_;
      if (end - first < length) break;
      AddPlaces(&found_[run->whole[length]], places_before(std::min(last, end - length + 1)),
                offset_of_first, period);
    }
    // Those that begin with a lead of it: at the one place with exactly
    // that much ahead, found by the bytes that end the run.
    const size_t most = std::min(end - first, kMaxLength - 1), least = end - (last - 1);
    if (least > most) continue;
    uint64_t in_reach = ((uint64_t{2} << most) - 1) & ~((uint64_t{1} << least) - 1);
    if (period == 2) in_reach &= (end - first) % 2 ? 0xAAAAAAAAAAAAAAAAULL : 0x5555555555555555ULL;
    for (size_t n = 1; n <= 4 && n <= avail - end; ++n) {
      if (!((run->afters >> (n - 1)) & 1)) continue;
      const uint64_t leads = FindLeadBits(LeadKey(unit, 0, data + end, n)) & in_reach;
      for (uint64_t rest = leads; rest != 0; rest &= rest - 1) {
        const auto lead = static_cast<size_t>(std::countr_zero(rest));
        const size_t t = end - lead;
        for (uint64_t lengths = FindLeadBits(LeadKey(unit, lead, data + end, n)); lengths != 0;
             lengths &= lengths - 1) {
          const auto length = static_cast<size_t>(std::countr_zero(lengths));
          if (length > avail - t) break;
          Hit(data + t, length, offset + (t - at));
        }
      }
    }
  }
  return last;
}

WindowCount::RunStrings* WindowCount::RunsOf(uint32_t unit) {
  const auto it = std::lower_bound(run_strings_.begin(), run_strings_.end(), unit,
                                   [](const RunStrings& r, uint32_t u) { return r.unit < u; });
  return it != run_strings_.end() && it->unit == unit ? &*it : nullptr;
}

uint64_t& WindowCount::LeadBits(uint64_t key) {
  const size_t mask = leads_.size() - 1;
  size_t i = static_cast<size_t>(Mix(key ^ ProcessKey())) & mask;
  for (; leads_[i].bits != 0 && leads_[i].key != key; i = (i + 1) & mask) ++work_;
  leads_[i].key = key;
  return leads_[i].bits;
}

uint64_t WindowCount::FindLeadBits(uint64_t key) {
  const size_t mask = leads_.size() - 1;
  for (size_t i = static_cast<size_t>(Mix(key ^ ProcessKey())) & mask; leads_[i].bits != 0;
       i = (i + 1) & mask) {
    ++work_;
    if (leads_[i].key == key) return leads_[i].bits;
  }
  return 0;
}

void WindowCount::CountValue(size_t length, size_t value, uint64_t offset) {
  ByValue& by = by_value_[length];
  if (!((by.is[value >> 6] >> (value & 63)) & 1)) return;
  uint64_t& count = by.count[value];
  if (count == 0) by.first[value] = offset;
  if (count == 1) by.second[value] = offset;
  ++count;
}

void WindowCount::HitLong(const uint8_t* at, uint32_t prefix, size_t room, uint64_t offset) {
  const size_t mask = prefixes_.size() - 1;
  for (size_t i = SlotOfPrefix(prefix, mask); prefixes_[i].lengths != 0; i = (i + 1) & mask) {
    ++work_;
    if (prefixes_[i].prefix != prefix) continue;
    uint32_t lengths = prefixes_[i].lengths;
    // Lengths 4 to 7 need only the prefix; longer ones the eight bytes too.
    if (room < 8 || !Bit(eight_, Filter8(Load64(at)))) lengths &= 0xF;
    for (; lengths != 0; lengths &= lengths - 1) {
      const size_t length = 4 + static_cast<size_t>(std::countr_zero(lengths));
      if (length > room) break;
      Hit(at, length, offset);
    }
    return;
  }
}

uint32_t WindowCount::Filter(uint32_t v) const {
  return ((v ^ static_cast<uint32_t>(ProcessKey())) * 0x9E3779B1u) >> filter_shift_;
}

uint32_t WindowCount::Filter8(uint64_t v) const {
  return static_cast<uint32_t>(((v ^ ProcessKey()) * 0x9E3779B97F4A7C15u) >> 32) >> filter_shift_;
}

void WindowCount::Start() {
  found_.assign(strings_.size(), Found{});
  tail_.clear();
  tail_at_ = 0;
  StartSampled();
  // Filters of about 16 bits a string, at least 8 KiB (they stay in the
  // first-level cache for the few strings of an ordinary edit).
  const size_t bits =
      std::min<size_t>(PowerOfTwoAtLeast(16 * sampled_.short_strings), size_t{1} << 26);
  const size_t filter_bits = std::max<size_t>(bits, size_t{1} << 16);
  filter_shift_ = 32 - static_cast<unsigned>(std::countr_zero(filter_bits));
  for (size_t length : {size_t{1}, size_t{2}}) {
    const size_t values = has_length_[length] ? size_t{1} << (8 * length) : 0;
    ByValue& by = by_value_[length];
    by.is.assign((values + 63) / 64, 0);
    by.count.assign(values, 0);
    by.first.assign(values, 0);
    by.second.assign(values, 0);
  }
  three_.assign(filter_bits / 64, 0);
  four_.assign(filter_bits / 64, 0);
  eight_.assign(filter_bits / 64, 0);
  first_two_.assign(65536 / 64, 0);
  // Every string's, the sampled ones' too: both look theirs up.
  const size_t fingerprint_bits = PowerOfTwoAtLeast(std::max<size_t>(16 * strings_.size(), 4096));
  fingerprints_.assign(fingerprint_bits / 64, 0);
  fingerprint_shift_ = 64 - static_cast<unsigned>(std::countr_zero(fingerprint_bits));
  for (const std::string_view s : strings_) {
    const uint64_t fingerprint = Fingerprint(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    SetBit(&fingerprints_, static_cast<size_t>(fingerprint >> fingerprint_shift_));
  }
  size_t long_strings = 0, run_strings = 0;
  run_strings_.clear();
  for (const std::string_view s : strings_) {
    if (s.size() >= sampled_.from_length) continue;
    long_strings += s.size() >= 4;
    if (const size_t period = RunPeriod(s)) {
      ++run_strings;
      run_strings_.emplace_back().unit =
          UnitOf(reinterpret_cast<const uint8_t*>(s.data()), period);
    }
  }
  std::sort(run_strings_.begin(), run_strings_.end(),
            [](const RunStrings& a, const RunStrings& b) { return a.unit < b.unit; });
  run_strings_.erase(std::unique(run_strings_.begin(), run_strings_.end(),
                                 [](const RunStrings& a, const RunStrings& b) {
                                   return a.unit == b.unit;
                                 }),
                     run_strings_.end());
  for (RunStrings& run : run_strings_) std::fill(std::begin(run.whole), std::end(run.whole), kNone);
  prefixes_.assign(PowerOfTwoAtLeast(2 * long_strings), PrefixSlot{});
  const size_t mask = prefixes_.size() - 1;
  leads_.assign(PowerOfTwoAtLeast(4 * run_strings), LeadSlot{});
  for (size_t index = 0; index < strings_.size(); ++index) {
    const std::string_view s = strings_[index];
    if (s.size() >= sampled_.from_length) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    if (s.size() >= 2) SetBit(&first_two_, p[0] | size_t{p[1]} << 8);
    if (const size_t period = RunPeriod(s)) {
      const uint32_t unit = UnitOf(p, period);
      RunStrings& run = *RunsOf(unit);
      size_t lead = period;
      while (lead < s.size() && p[lead] == p[lead - period]) ++lead;
      if (lead == s.size()) {
        run.whole[lead] = static_cast<uint32_t>(index);
        run.whole_lengths |= uint64_t{1} << lead;
      } else {
        const size_t n = std::min<size_t>(4, s.size() - lead);
        run.afters = static_cast<uint8_t>(run.afters | 1u << (n - 1));
        LeadBits(LeadKey(unit, 0, p + lead, n)) |= uint64_t{1} << lead;
        LeadBits(LeadKey(unit, lead, p + lead, n)) |= uint64_t{1} << s.size();
      }
      // Outside a run (its three bytes before another), a string of three
      // is looked for as any other.
      if (s.size() >= 4) continue;
    }
    switch (s.size()) {
      case 1:
        SetBit(&by_value_[1].is, p[0]);
        break;
      case 2:
        SetBit(&by_value_[2].is, p[0] | size_t{p[1]} << 8);
        break;
      case 3:
        SetBit(&three_, Filter(p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16));
        break;
      default: {
        const uint32_t prefix = Load32(p);
        SetBit(&four_, Filter(prefix));
        if (s.size() >= 8) SetBit(&eight_, Filter8(Load64(p)));
        size_t i = SlotOfPrefix(prefix, mask);
        for (; prefixes_[i].lengths != 0 && prefixes_[i].prefix != prefix; i = (i + 1) & mask)
          ++work_;
        prefixes_[i].prefix = prefix;
        prefixes_[i].lengths |= uint32_t{1} << (s.size() - 4);
      }
    }
  }
  has_long_ = false;
  for (size_t length = 4; length < std::min(sampled_.from_length, kMaxLength + 1); ++length)
    has_long_ |= has_length_[length];
}

void WindowCount::Scan(const uint8_t* data, size_t from, size_t to, size_t avail,
                       uint64_t offset) {
  ScanSampled(data, from, to, avail, offset);
  if (sampled_.short_strings == 0) return;
  work_ += to - from;
  size_t p = from;
  // Every place with four bytes after it looked at once: where no string
  // of two bytes or more starts with its first two (most places, for the
  // strings of an ordinary edit), one look in an 8 KiB table does; else a
  // look for each length class there is, and only a string's likely
  // occurrence is hashed and compared.
  const size_t fast_end = avail >= 4 ? std::min(to, avail - 3) : from;
  const bool one = has_length_[1], two = has_length_[2], three = has_length_[3];
  const uint64_t* const first_two = first_two_.data();
  auto starts_some = [first_two](const uint8_t* at) {
    uint16_t w;
    std::memcpy(&w, at, sizeof w);
    return (first_two[w >> 6] >> (w & 63)) & 1;
  };
  for (; p < fast_end; ++p) {
    if (one) {
      if (!starts_some(data + p)) {
        CountValue(1, data[p], offset + p);
        continue;
      }
    } else {
      while (p < fast_end && !starts_some(data + p)) ++p;
      if (p == fast_end) break;
    }
    const uint32_t v = Load32(data + p);
    // A run of one byte value (erased flash, zeros between code) or of two
    // taking turns (a fill pattern): the places in it are counted at once,
    // each string by what it begins with.
    if (const size_t period = PeriodOf(v)) {
      p = CountRun(data, p, period, to, avail, offset + p) - 1;
      continue;
    }
    if (one) CountValue(1, data[p], offset + p);
    if (two) CountValue(2, v & 0xFFFF, offset + p);
    if (three && Bit(three_, Filter(v & 0xFFFFFF))) Hit(data + p, 3, offset + p);
    if (has_long_ && Bit(four_, Filter(v))) HitLong(data + p, v, avail - p, offset + p);
  }
  // The last places, where fewer than four bytes are left.
  for (; p < to; ++p) {
    if (has_length_[1]) CountValue(1, data[p], offset + p);
    if (has_length_[2] && avail - p >= 2)
      CountValue(2, data[p] | size_t{data[p + 1]} << 8, offset + p);
    if (has_length_[3] && avail - p >= 3) Hit(data + p, 3, offset + p);
  }
}

void WindowCount::StartSampled() {
  Sampled& z = sampled_;
  size_t longs = 0, shortest = kMaxLength;
  for (const std::string_view s : strings_) {
    if (s.size() < kSampledLength) continue;
    ++longs;
    shortest = std::min(shortest, s.size());
  }
  z.step = 0;
  z.filter.clear();
  z.start.clear();
  z.entries.clear();
  z.whole.clear();
  // A step's grams for each string, the step no longer than the shortest
  // allows, and shorter for very many strings or a small file: the index
  // stays a few bytes a gram, at most kMostGrams of them.
  const size_t step =
      longs == 0 ? 0
                 : std::clamp<size_t>(static_cast<size_t>(std::min<uint64_t>(
                                          kMostGrams, size_hint_ / kBytesAGram)) /
                                          longs,
                                      0, std::min(kMaxStep, shortest - kGram + 1));
  const bool sampled = step >= kLeastStep;
  z.from_length = sampled ? kSampledLength : kMaxLength + 1;
  z.short_strings = sampled ? strings_.size() - longs : strings_.size();
  if (z.from_length > kMaxLength) return;
  z.step = step;
  auto each_gram = [&](auto&& gram, bool first_pass) {
    for (size_t index = 0; index < strings_.size(); ++index) {
      const std::string_view s = strings_[index];
      const size_t m = s.size();
      if (m < kSampledLength) continue;
      const auto* p = reinterpret_cast<const uint8_t*>(s.data());
      for (size_t j = 0; j < z.step; ++j) {
        ++work_;
        const size_t period = PeriodOf(Load64(p + j));
        if (period == 0) {
          gram(kAt, Load64(p + j), j, m);
          continue;
        }
        // In a run of the string: the gram that stands for it.
        size_t b = j, f = j + kGram;
        while (b > 0 && p[b - 1] == p[b - 1 + period]) --b;
        while (f < m && p[f] == p[f - period]) ++f;
        if (b > 0) {
          gram(kBeforeRun, Load64(p + b - 1), b - 1, m);
        } else if (f < m) {
          gram(kEndOfRun, Load64(p + f - kGram + 1), f - kGram + 1, m);
        } else if (j == 0 && first_pass) {
          z.whole.push_back({UnitOf(p, period), static_cast<uint32_t>(m),
                             static_cast<uint32_t>(index)});
        }
      }
    }
  };
  const size_t grams = longs * z.step;
  z.bucket_bits = static_cast<unsigned>(std::countr_zero(PowerOfTwoAtLeast(grams / 4)));
  const size_t filter_bits = std::max<size_t>(PowerOfTwoAtLeast(8 * grams), size_t{1} << 16);
  z.filter.assign(filter_bits / 64, 0);
  z.filter_shift = 64 - static_cast<unsigned>(std::countr_zero(z.filter.size()));
  const size_t buckets = size_t{1} << z.bucket_bits;
  // Placed by bucket in two passes: counted, then written.
  z.start.assign(buckets + 1, 0);
  each_gram([&](GramKind kind, uint64_t gram, size_t, size_t) {
    ++z.start[BucketOf(GramHash(kind, gram), z.bucket_bits) + 1];
  }, true);
  for (size_t b = 0; b < buckets; ++b) z.start[b + 1] += z.start[b];
  z.entries.resize(z.start[buckets]);
  std::vector<uint32_t> next(z.start.begin(), z.start.end() - 1);
  each_gram([&](GramKind kind, uint64_t gram, size_t back, size_t length) {
    const uint64_t h = GramHash(kind, gram);
    z.filter[static_cast<size_t>(h >> z.filter_shift)] |= FilterBits(h);
    z.entries[next[BucketOf(h, z.bucket_bits)]++] = Entry(h, back, length);
  }, false);
  // A gram a string's runs or equal strings give more than once looked at once.
  size_t kept = 0;
  for (size_t b = 0; b < buckets; ++b) {
    const auto first = z.entries.begin() + z.start[b], last = z.entries.begin() + z.start[b + 1];
    std::sort(first, last);
    z.start[b] = static_cast<uint32_t>(kept);
    for (auto it = first; it != last; ++it)
      if (it == first || *it != *(it - 1)) z.entries[kept++] = *it;
  }
  z.start[buckets] = static_cast<uint32_t>(kept);
  z.entries.resize(kept);
  z.entries.shrink_to_fit();
  std::sort(z.whole.begin(), z.whole.end(), [](const Sampled::Whole& a, const Sampled::Whole& b) {
    return a.unit != b.unit ? a.unit < b.unit : a.length < b.length;
  });
}

void WindowCount::ScanSampled(const uint8_t* data, size_t from, size_t to, size_t avail,
                              uint64_t offset) {
  const size_t step = sampled_.step;
  if (step == 0 || from >= to || avail < kGram) return;
  // The sampled places of the occurrences that begin in [from, to).
  const size_t end = std::min(to + step - 1, avail - kGram + 1);
  for (size_t p = from + NextSampled(offset + from, step); p < end;) {
    ++work_;
    if (const size_t period = PeriodOf(Load64(data + p))) {
      p = SampledRun(data, p, period, from, to, avail, offset);
    } else {
      ProbeGram(kAt, data, p, from, to, avail, offset);
      p += step;
    }
  }
}

size_t WindowCount::SampledRun(const uint8_t* data, size_t at, size_t period, size_t from,
                               size_t to, size_t avail, uint64_t offset) {
  // The run as far as the bytes known tell; one that begins before `from`
  // taken from there (whatever begins before it is not this scan's).
  size_t run_from = at, run_to = at + kGram;
  while (run_from > from && data[run_from - 1] == data[run_from - 1 + period]) --run_from;
  while (run_to + 8 <= avail && Load64(data + run_to) == Load64(data + run_to - period))
    run_to += 8;
  while (run_to < avail && data[run_to] == data[run_to - period]) ++run_to;
  work_ += (run_to - run_from) / 8 + 2;
  if (run_from > from)
    ProbeGram(kBeforeRun, data, run_from - 1, from, to, avail, offset, run_from, run_to);
  if (run_to < avail)
    ProbeGram(kEndOfRun, data, run_to - kGram + 1, from, to, avail, offset, run_from, run_to);
  const std::vector<Sampled::Whole>& whole = sampled_.whole;
  for (size_t phase = 0; phase < period && !whole.empty(); ++phase) {
    const size_t first = run_from + phase;
    const uint32_t unit = UnitOf(data + first, period);
    auto it = std::lower_bound(whole.begin(), whole.end(), unit,
                               [](const Sampled::Whole& w, uint32_t u) { return w.unit < u; });
    for (; it != whole.end() && it->unit == unit; ++it) {
      ++work_;
      if (run_to - first < it->length) break;
      const size_t past = std::min(to, run_to - it->length + 1);
      if (past > first)
        AddPlaces(&found_[it->index], (past - first + period - 1) / period, offset + first, period);
    }
  }
  const size_t past = run_to - kGram + 1;
  return past + NextSampled(offset + past, sampled_.step);
}

void WindowCount::ProbeGram(GramKind kind, const uint8_t* data, size_t at, size_t from, size_t to,
                            size_t avail, uint64_t offset, size_t run_from, size_t run_to) {
  const Sampled& z = sampled_;
  const uint64_t h = GramHash(kind, Load64(data + at));
  const uint64_t bits = FilterBits(h);
  if ((z.filter[static_cast<size_t>(h >> z.filter_shift)] & bits) != bits) return;
  const size_t bucket = BucketOf(h, z.bucket_bits);
  const uint32_t tag = Entry(h, 0, kSampledLength) >> 10;
  for (size_t i = z.start[bucket]; i < z.start[bucket + 1]; ++i) {
    ++work_;
    const uint32_t entry = z.entries[i];
    if (entry >> 10 != tag) continue;
    const size_t back = (entry >> 5) & 31, length = kSampledLength + (entry & 31);
    if (back > at || at - back < from || at - back >= to || length > avail - (at - back)) continue;
    const size_t q = at - back;
    if (kind != kAt) {
      // Only an occurrence whose sampled place is in this run is the run's
      // to count; one that ends the run begins in it.
      const size_t sampled = q + NextSampled(offset + q, z.step);
      if (sampled < run_from || sampled + kGram > run_to) continue;
      if (kind == kEndOfRun && q < run_from) continue;
    }
    if (const uint32_t index = Find(data + q, length); index != kNone)
      AddPlaces(&found_[index], 1, offset + q);
  }
}

void WindowCount::Feed(const uint8_t* data, size_t size) {
  if (size == 0) return;
  if (!tail_.empty() && size < kMaxLength) {
    // A small piece: kept with the tail until enough bytes follow.
    tail_.append(reinterpret_cast<const char*>(data), size);
    const size_t done = tail_.size() >= kMaxLength ? tail_.size() - (kMaxLength - 1) : 0;
    Scan(reinterpret_cast<const uint8_t*>(tail_.data()), 0, done, tail_.size(), tail_at_);
    tail_.erase(0, done);
    tail_at_ += done;
    return;
  }
  if (!tail_.empty()) {
    // The tail's places, with the piece's first bytes after them.
    const size_t kept = tail_.size();
    tail_.append(reinterpret_cast<const char*>(data), kMaxLength - 1);
    Scan(reinterpret_cast<const uint8_t*>(tail_.data()), 0, kept, tail_.size(), tail_at_);
    tail_.clear();
    tail_at_ += kept;
  }
  // The piece's places that have a whole window after them, in place.
  const size_t done = size >= kMaxLength ? size - (kMaxLength - 1) : 0;
  Scan(data, 0, done, size, tail_at_);
  tail_.assign(reinterpret_cast<const char*>(data + done), size - done);
  tail_at_ += done;
}

void WindowCount::Finish() {
  Scan(reinterpret_cast<const uint8_t*>(tail_.data()), 0, tail_.size(), tail_.size(), tail_at_);
  tail_at_ += tail_.size();
  tail_.clear();
  // Strings of one or two bytes were counted by their value.
  for (size_t i = 0; i < strings_.size(); ++i) {
    const std::string_view s = strings_[i];
    if (s.size() > 2) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const size_t v = s.size() == 1 ? p[0] : p[0] | size_t{p[1]} << 8;
    const ByValue& by = by_value_[s.size()];
    found_[i] = {by.count[v], by.first[v], by.second[v]};
  }
}

void WindowCount::CountIn(std::string_view file) {
  size_hint_ = file.size();
  Start();
  size_hint_ = UINT64_MAX;
  Feed(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  Finish();
}

}  // namespace kestrel
