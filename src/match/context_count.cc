#include "match/context_count.h"

#include <algorithm>

#include "match/window_count.h"

namespace kestrel {
namespace {

// Windows of each place a pass counts at least, however many places.
constexpr size_t kLeastPerPlace = 2;

}  // namespace

size_t ContextCount::Add(uint64_t at, size_t length) {
  Place& place = places_.emplace_back();
  place.at = at;
  place.length = static_cast<uint8_t>(length);
  const size_t room = kMaxWindow - length;
  place.before = static_cast<uint8_t>(std::min<uint64_t>(room, at));
  place.after = static_cast<uint8_t>(std::min<uint64_t>(room, old_.size() - at - length));
  return places_.size() - 1;
}

size_t ContextCount::Widest(const Place& place, size_t left) const {
  return std::min<size_t>(place.after, kMaxWindow - place.length - left);
}

ContextCount::Reach ContextCount::ReachAt(std::string_view file, uint64_t at,
                                          const Place& place) {
  const auto from = static_cast<size_t>(at), own = static_cast<size_t>(place.at);
  Reach reach;
  while (reach.left < place.before && reach.left < from &&
         file[from - 1 - reach.left] == old_[own - 1 - reach.left])
    ++reach.left;
  const size_t end = from + place.length, own_end = own + place.length;
  while (reach.right < place.after && end + reach.right < file.size() &&
         file[end + reach.right] == old_[own_end + reach.right])
    ++reach.right;
  work_ += reach.left + reach.right + 1;
  return reach;
}

void ContextCount::CountIn(std::string_view new_file) {
  size_t columns = 0;
  for (Place& place : places_) {
    place.columns = static_cast<uint32_t>(columns);
    columns += place.before + 1;
  }
  columns_.assign(columns, Column{});
  seen_.clear();
  for (const Place& place : places_) {
    for (size_t l = 0; l <= place.before; ++l)
      columns_[place.columns + l].high = static_cast<uint8_t>(Widest(place, l) + 1);
  }
  Search(old_, true);
  // In NEW, from the first window that occurs once in OLD on: those before
  // it do not count, however often they occur there.
  for (const Place& place : places_) {
    for (size_t l = 0; l <= place.before; ++l) {
      Column& column = columns_[place.columns + l];
      const uint8_t first = column.low;
      column = Column{};
      column.low = first;
      column.high = static_cast<uint8_t>(Widest(place, l) + 1);
    }
  }
  Search(new_file, false);
}

void ContextCount::Choose(const Place& place, size_t most,
                          std::vector<std::pair<uint8_t, uint8_t>>* windows) {
  windows->clear();
  // The open columns, and how many windows are not known in them.
  uint8_t open[kMaxWindow + 1];
  size_t opens = 0, unknown = 0;
  for (size_t l = 0; l <= place.before; ++l) {
    const Column& column = columns_[place.columns + l];
    const size_t high = std::min<size_t>(column.high, Widest(place, l) + 1);
    if (column.low >= high) continue;
    open[opens++] = static_cast<uint8_t>(l);
    unknown += high - column.low;
  }
  if (opens == 0) return;
  // Every window not known, when they are few enough; else a few in each
  // open column, or a few columns: the first, those 1, 3, 7, ... after
  // it, then others spread evenly (a window found once to the left tells
  // for the columns to its right, and one found twice to the right for
  // those to its left).
  bool chosen[kMaxWindow + 1] = {};
  size_t columns = opens;
  if (unknown > most && opens > most) {
    columns = 0;
    auto choose = [&](size_t i) {
      columns += !chosen[i];
      chosen[i] = true;
    };
    for (size_t i = 0; i < opens && columns < most; i = 2 * i + 1) choose(i);
    for (size_t k = 0; k < most && columns < most; ++k) choose(k * (opens - 1) / (most - 1));
  } else {
    std::fill(chosen, chosen + opens, true);
  }
  const size_t each = unknown <= most ? SIZE_MAX : std::max<size_t>(1, most / columns);
  for (size_t i = 0; i < opens; ++i) {
    if (!chosen[i]) continue;
    Column& column = columns_[place.columns + open[i]];
    const size_t low = column.low, widest = Widest(place, open[i]);
    const size_t n = std::min<size_t>(column.high, widest + 1) - low;
    auto add = [&](size_t r) { windows->emplace_back(open[i], static_cast<uint8_t>(r)); };
    if (each >= n) {
      for (size_t r = low; r < low + n; ++r) add(r);
    } else if (each == 1) {
      // The first window not known (where an ordinary place stops), then
      // ever further from it until one is found once, then halving.
      add(low + (column.high <= widest ? (n - 1) / 2
                                       : std::min<size_t>(n - 1, (size_t{1} << column.tries) - 1)));
    } else {
      for (size_t j = 0; j < each; ++j) add(low + j * n / each);
    }
    column.tries = static_cast<uint8_t>(std::min<size_t>(column.tries + 1, 16));
  }
}

void ContextCount::Search(std::string_view file, bool in_old) {
  // A pass costs a look at each byte of the file and some for each window:
  // no more windows than a sixteenth of the file's bytes (more passes, each
  // about as dear as the file) but for a few thousand, nor than the
  // counter's memory is meant for.
  const size_t budget = std::min(std::max<size_t>(file.size() / 16, 4096), windows_per_pass_);
  const size_t per_place = std::max(budget / std::max<size_t>(1, places_.size()), kLeastPerPlace);
  struct Probe {
    uint32_t place;
    uint8_t left, right;
    size_t window;
  };
  std::vector<Probe> probes;
  std::vector<std::pair<uint8_t, uint8_t>> windows;
  for (;;) {
    WindowCount count;
    probes.clear();
    for (size_t i = 0; i < places_.size(); ++i) {
      const Place& place = places_[i];
      Choose(place, per_place, &windows);
      const auto at = static_cast<size_t>(place.at);
      for (const auto& [l, r] : windows) {
        probes.push_back({static_cast<uint32_t>(i), l, r,
                          count.Add(old_.substr(at - l, l + place.length + r))});
      }
    }
    if (probes.empty()) return;
    count.CountIn(file);
    work_ += count.work() + probes.size();

    for (const Probe& probe : probes) {
      const Place& place = places_[probe.place];
      Column* const columns = &columns_[place.columns];
      const WindowCount::Found& found = count.Where(probe.window);
      if (found.count <= 1) {
        // It, and every window that holds it, occurs at most once: in NEW,
        // at that one place if at all.
        uint32_t seen = kNotSeen;
        if (!in_old) {
          Seen& s = seen_.emplace_back();
          s.occurs = found.count == 1;
          s.new_at = found.first + probe.left;
          if (s.occurs) {
            const Reach reach = ReachAt(file, s.new_at, place);
            s.left = static_cast<uint8_t>(reach.left);
            s.right = static_cast<uint8_t>(reach.right);
          }
          seen = static_cast<uint32_t>(seen_.size() - 1);
        }
        for (size_t l = probe.left; l <= place.before; ++l) {
          Column& column = columns[l];
          if (probe.right >= column.high) continue;
          column.high = probe.right;
          column.seen = seen;
        }
        continue;
      }
      // Two places hold it (in OLD, the place itself is one anyway): the
      // windows both of them hold occur twice or more.
      auto raise = [&](const Reach& both) {
        for (size_t l = 0; l <= both.left; ++l)
          columns[l].low = std::max(columns[l].low, static_cast<uint8_t>(both.right + 1));
      };
      const uint64_t firsts[] = {found.first + probe.left, found.second + probe.left};
      if (in_old) {
        for (const uint64_t at : firsts)
          if (at != place.at) raise(ReachAt(file, at, place));
      } else {
        const Reach a = ReachAt(file, firsts[0], place), b = ReachAt(file, firsts[1], place);
        raise({std::min(a.left, b.left), std::min(a.right, b.right)});
      }
    }
  }
}

std::optional<ContextCount::Once> ContextCount::OnceInBoth(size_t place, size_t left) const {
  const Place& p = places_[place];
  const Column& column = columns_[p.columns + left];
  // The first window that occurs at most once in NEW occurs there when the
  // one place that held the window counted holds it too.
  if (column.low > Widest(p, left) || column.seen == kNotSeen) return std::nullopt;
  const Seen& seen = seen_[column.seen];
  if (!seen.occurs || seen.left < left || seen.right < column.low) return std::nullopt;
  return Once{column.low, seen.new_at};
}

}  // namespace kestrel
