// Where the bytes around chosen places of one file occur in a file, for all
// places in one pass. A place is a few core bytes (a fix's); its windows
// are the core with up to 32 bytes in all of what lies before and after it.
// kestrel-diff --port ties a fix of one build to its place in the next with
// a window that occurs once in each.
#ifndef KESTREL_MATCH_CONTEXT_COUNT_H_
#define KESTREL_MATCH_CONTEXT_COUNT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class ContextCount {
 public:
  static constexpr size_t kMaxWindow = 32;
  // How many of the places where a window occurs are kept, first first.
  static constexpr size_t kShown = 3;

  // Adds a place: `core` bytes of `bytes` at offset `before`, the bytes
  // before and after them its context. Each side holds at most kMaxWindow
  // - core bytes. Returns the place's index.
  size_t Add(std::string_view bytes, size_t before, size_t core);

  // How often one window of a place occurs in a file.
  struct Occurrences {
    uint64_t count = 0;
    // Where the first of them put the core, in file order: `count` of
    // them, kShown at most.
    std::array<uint64_t, kShown> first{};
  };

  // The windows of one place in one file.
  class Windows {
   public:
    // The window of `left` bytes before the core and `right` after it;
    // both within the place's context.
    const Occurrences& Of(size_t left, size_t right) const {
      return cells_[left * (after_ + 1) + right];
    }

   private:
    friend class ContextCount;
    size_t after_ = 0;
    std::vector<Occurrences> cells_;  // (before + 1) x (after + 1)
  };

  // What one pass over a file found: for each place, the ways its context
  // matched (as far on each side, how often, where first), few for most.
  class Tally {
   public:
    // Place `place`'s windows, worked out when asked for: memory for the
    // windows of one place at a time, however many places there are.
    Windows Of(size_t place) const;
    // Bytes compared and places tried: the work, for tests. A long run of
    // one byte value costs what a short one does.
    uint64_t steps() const { return steps_; }

   private:
    friend class ContextCount;
    struct Match {
      size_t left = 0, right = 0;  // how far the context matched
      Occurrences occurrences;
    };
    struct PlaceMatches {
      size_t before = 0, after = 0;
      std::vector<Match> matches;
    };
    std::vector<PlaceMatches> places_;
    uint64_t steps_ = 0;
  };

  // One pass over `file`: every window of every place, counted, the
  // overlapping ones included. Time is linear in the file, whatever it
  // holds, and in the number of places.
  Tally Scan(std::string_view file) const;

 private:
  // Bytes of a place that are looked up at every position of a file, so
  // that each window's occurrences are met: where in `bytes` they begin,
  // and how many.
  struct Anchor {
    size_t at = 0, length = 0;
  };
  struct Place {
    std::string bytes;
    size_t before = 0, core = 0, after = 0;
    // A core of 4 bytes or more: four of them, which every window holds.
    // A shorter one: each four bytes of the context that take in some of
    // it (a window of 4 or more bytes holds one of them), then the core
    // itself, for the places where no 4 bytes around it match.
    std::vector<Anchor> anchors;
  };
  class Scanner;

  std::vector<Place> places_;
};

}  // namespace kestrel

#endif  // KESTREL_MATCH_CONTEXT_COUNT_H_
