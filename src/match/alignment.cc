#include "match/alignment.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

namespace kestrel {
namespace {

// Polynomial hashes of every anchor-long run, modulo 2^64 (portable to
// every compiler the programs are built with), with an odd base drawn per
// process. A collision only costs anchors: equal hashes count as a repeat,
// and a pair is compared byte for byte.
uint64_t Mix(uint64_t x) {
  x ^= x >> 31;
  x *= 0x7fb5d329728ea185ULL;
  x ^= x >> 27;
  x *= 0x81dadef4bc2dd44dULL;
  x ^= x >> 33;
  return x;
}

struct Keys {
  uint64_t base, sample;
};

Keys DrawKeys() {
  std::random_device device;
  const uint64_t a = (uint64_t{device()} << 32) | device();
  const uint64_t b = (uint64_t{device()} << 32) | device();
  return {a | 1, b};
}

struct Gram {
  uint64_t hash = 0, at = 0;
  bool operator<(const Gram& o) const { return hash != o.hash ? hash < o.hash : at < o.at; }
};

// Runs of a period this short (zeros, padding, tables of one word) repeat
// wherever they occur and are never taken: that keeps the sample bounded
// on files made of them.
constexpr size_t kMaxPeriod = 8;

// The runs of `file` whose hash falls in one of `rate` buckets: a choice by
// content, so a run is taken in both files or in neither. False when
// more than `cap` are taken: an unlucky key, tried again with another.
bool Sample(std::string_view file, size_t length, uint64_t rate, const Keys& keys, size_t cap,
            std::vector<Gram>* grams) {
  grams->clear();
  if (file.size() < length) return true;
  const auto* b = reinterpret_cast<const uint8_t*>(file.data());
  uint64_t top = 1;  // base^(length - 1)
  for (size_t i = 1; i < length; ++i) top *= keys.base;
  std::array<size_t, kMaxPeriod + 1> streak{};
  uint64_t hash = 0;
  for (size_t end = 0; end < file.size(); ++end) {
    for (size_t p = 1; p <= kMaxPeriod; ++p)
      streak[p] = end >= p && b[end] == b[end - p] ? streak[p] + 1 : 0;
    if (end >= length) hash -= b[end - length] * top;
    hash = hash * keys.base + b[end];
    if (end + 1 < length) continue;
    bool periodic = false;
    for (size_t p = 1; p <= kMaxPeriod && p < length && !periodic; ++p)
      periodic = streak[p] + p >= length;
    if (periodic || (Mix(hash ^ keys.sample) & (rate - 1)) != 0) continue;
    if (grams->size() == cap) return false;
    grams->push_back({hash, end + 1 - length});
  }
  return true;
}

// Those of `grams` whose hash occurs once, sorted by hash.
std::vector<Gram> Unique(std::vector<Gram> grams) {
  std::sort(grams.begin(), grams.end());
  size_t kept = 0;
  for (size_t i = 0; i < grams.size();) {
    size_t j = i + 1;
    while (j < grams.size() && grams[j].hash == grams[i].hash) ++j;
    if (j == i + 1) grams[kept++] = grams[i];
    i = j;
  }
  grams.resize(kept);
  grams.shrink_to_fit();
  return grams;
}

// Marks the longest run of `anchors` (by place in OLD) whose places in NEW
// increase too.
void Chain(std::vector<Alignment::Anchor>* anchors) {
  std::vector<size_t> tails;  // index of the smallest end of a chain of each length
  std::vector<size_t> previous(anchors->size(), SIZE_MAX);
  for (size_t i = 0; i < anchors->size(); ++i) {
    const uint64_t at = (*anchors)[i].new_at;
    const auto it = std::lower_bound(tails.begin(), tails.end(), at, [&](size_t t, uint64_t v) {
      return (*anchors)[t].new_at < v;
    });
    if (it != tails.begin()) previous[i] = *(it - 1);
    if (it == tails.end()) {
      tails.push_back(i);
    } else {
      *it = i;
    }
  }
  for (size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = previous[i])
    (*anchors)[i].chained = true;
}

uint64_t ShiftOf(const Alignment::Anchor& a) { return a.new_at - a.old_at; }  // modulo 2^64

}  // namespace

Alignment::Alignment(std::string_view old_file, std::string_view new_file, const Options& options)
    : options_(options) {
  // About a quarter million sampled places per file at most: a few MiB
  // whatever the size; small files keep every place.
  const uint64_t larger = std::max(old_file.size(), new_file.size());
  uint64_t rate = 1;
  while (larger / rate > (uint64_t{1} << 18)) rate <<= 1;
  std::vector<Gram> old_grams, new_grams;
  for (int tries = 0; tries < 8; ++tries, rate <<= 1) {
    const Keys keys = DrawKeys();
    const size_t cap = static_cast<size_t>(2 * (larger / rate) + 4096);
    if (Sample(old_file, options_.anchor, rate, keys, cap, &old_grams) &&
        Sample(new_file, options_.anchor, rate, keys, cap, &new_grams))
      break;
    old_grams.clear();
    new_grams.clear();
  }
  const std::vector<Gram> in_old = Unique(std::move(old_grams));
  const std::vector<Gram> in_new = Unique(std::move(new_grams));
  for (size_t i = 0, j = 0; i < in_old.size() && j < in_new.size();) {
    if (in_old[i].hash < in_new[j].hash) {
      ++i;
    } else if (in_new[j].hash < in_old[i].hash) {
      ++j;
    } else {
      if (std::memcmp(old_file.data() + in_old[i].at, new_file.data() + in_new[j].at,
                      options_.anchor) == 0)
        by_old_.push_back({in_old[i].at, in_new[j].at, false});
      ++i;
      ++j;
    }
  }
  std::sort(by_old_.begin(), by_old_.end(),
            [](const Anchor& a, const Anchor& b) { return a.old_at < b.old_at; });
  Chain(&by_old_);
  new_ats_.reserve(by_old_.size());
  for (const Anchor& a : by_old_) new_ats_.push_back(a.new_at);
  std::sort(new_ats_.begin(), new_ats_.end());
}

Alignment::Witness Alignment::Place(uint64_t at, size_t length) const {
  Witness w;
  const size_t k = options_.anchor;
  // The last anchor that ends at or before `at`, the first that begins at
  // or after its end; those between overlap its bytes.
  const auto after = std::lower_bound(
      by_old_.begin(), by_old_.end(), at + length,
      [](const Anchor& a, uint64_t v) { return a.old_at < v; });
  auto before = after;
  while (before != by_old_.begin() && (before - 1)->old_at + k > at) --before;
  if (before != by_old_.begin()) w.before = *(before - 1);
  if (after != by_old_.end()) w.after = *after;
  if (!w.before || at - (w.before->old_at + k) > options_.reach) {
    w.verdict = Witness::Verdict::kNoAnchorBefore;
    return w;
  }
  if (!w.after || w.after->old_at - (at + length) > options_.reach) {
    w.verdict = Witness::Verdict::kNoAnchorAfter;
    return w;
  }
  if (!w.before->chained || !w.after->chained) {
    w.verdict = Witness::Verdict::kReordered;
    return w;
  }
  const uint64_t shift = ShiftOf(*w.before);
  if (ShiftOf(*w.after) != shift) {
    w.verdict = Witness::Verdict::kDisagree;
    return w;
  }
  for (auto it = before; it != after; ++it) {
    if (!it->chained || ShiftOf(*it) != shift) {
      w.verdict = Witness::Verdict::kReordered;
      return w;
    }
  }
  // In NEW, the same anchors and no others between the two.
  const auto from = std::upper_bound(new_ats_.begin(), new_ats_.end(), w.before->new_at);
  const auto to = std::lower_bound(new_ats_.begin(), new_ats_.end(), w.after->new_at);
  if (to - from != after - before) {
    w.verdict = Witness::Verdict::kReordered;
    return w;
  }
  w.verdict = Witness::Verdict::kMoved;
  w.new_at = at + shift;
  return w;
}

}  // namespace kestrel
