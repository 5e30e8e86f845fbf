#include "match/alignment.h"

#include <algorithm>
#include <utility>

#include "match/window_count.h"

namespace kestrel {
namespace {

// Runs of a period this short (zeros, padding, tables of one word) repeat
// wherever they occur and are never taken: no witness of where code went.
constexpr size_t kMaxPeriod = 8;

bool Periodic(std::string_view run) {
  for (size_t p = 1; p <= kMaxPeriod && p < run.size(); ++p) {
    if (run.compare(p, std::string_view::npos, run, 0, run.size() - p) == 0) return true;
  }
  return false;
}

// Where anchors are looked for: the runs of `length` bytes that begin in
// reach of a place or in it, merged, in file order.
std::vector<std::pair<uint64_t, uint64_t>> Neighbourhoods(
    uint64_t file_size, size_t length, size_t reach,
    const std::vector<Alignment::Around>& places) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  if (file_size < length) return spans;
  const uint64_t last = file_size - length + 1;  // past the last run's beginning
  if (places.empty()) return {{0, last}};
  for (const Alignment::Around& p : places) {
    const uint64_t from = p.at > reach + length ? p.at - reach - length : 0;
    const uint64_t to = std::min(last, p.at + p.length + reach + 1);
    if (from < to) spans.emplace_back(from, to);
  }
  std::sort(spans.begin(), spans.end());
  size_t kept = 0;
  for (const auto& span : spans) {
    if (kept > 0 && span.first <= spans[kept - 1].second) {
      spans[kept - 1].second = std::max(spans[kept - 1].second, span.second);
    } else {
      spans[kept++] = span;
    }
  }
  spans.resize(kept);
  return spans;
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

Alignment::Alignment(std::string_view old_file, std::string_view new_file,
                     const std::vector<Around>& places, const Options& options)
    : options_(options) {
  const size_t k = options_.anchor;
  const auto spans = Neighbourhoods(old_file.size(), k, options_.reach, places);
  uint64_t runs = 0;
  for (const auto& [from, to] : spans) runs += to - from;
  // Every run when they are few enough; else every stride-th, the same
  // places whichever span they fall in.
  const uint64_t stride = std::max<uint64_t>(1, (runs + kMaxCandidates - 1) / kMaxCandidates);
  WindowCount count;
  std::vector<std::pair<uint64_t, size_t>> candidates;  // place in OLD, string
  for (const auto& [from, to] : spans) {
    for (uint64_t at = (from + stride - 1) / stride * stride; at < to; at += stride) {
      const std::string_view run = old_file.substr(static_cast<size_t>(at), k);
      if (!Periodic(run)) candidates.emplace_back(at, count.Add(run));
    }
  }
  if (candidates.empty()) return;
  count.CountIn(old_file);
  std::vector<bool> once_in_old(count.size());
  for (size_t i = 0; i < count.size(); ++i) once_in_old[i] = count.Of(i) == 1;
  count.CountIn(new_file);
  for (const auto& [old_at, string] : candidates) {
    if (!once_in_old[string] || count.Of(string) != 1) continue;
    by_old_.push_back({old_at, count.Where(string).first, false});
  }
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
