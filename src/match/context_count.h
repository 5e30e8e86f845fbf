// Which windows around chosen places of one build (OLD) occur once in OLD
// and once in the next build (NEW), and where NEW holds the place then. A
// place is a few bytes of OLD (a fix's); its windows are those bytes with
// OLD's bytes before and after them, kMaxWindow bytes in all at most.
// kestrel-diff --port ties a fix to its place in NEW by such a window.
//
// A window that takes more bytes occurs no more often than one it holds.
// So for each count of bytes before a place (its left), the windows that
// occur once in OLD are those that take at least some count of bytes after
// it, and of those, the ones that occur once in NEW too run up from the
// first that occurs at most once there, all at one place of NEW. Those
// first windows are found by a few passes of the window counter
// (window_count.h) over each file, each pass counting a few windows of
// every place and the next chosen by what it found: time linear in the
// files and the places whatever their bytes, memory linear in the places.
//
//   ContextCount count(old_file);
//   const size_t place = count.Add(at, length);
//   count.CountIn(new_file);
//   count.OnceInBoth(place, 3);  // the first window with 3 bytes before it
#ifndef KESTREL_MATCH_CONTEXT_COUNT_H_
#define KESTREL_MATCH_CONTEXT_COUNT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrel {

class ContextCount {
 public:
  static constexpr size_t kMaxWindow = 32;

  // Windows one pass counts at most (about 100 bytes of counter each), but
  // for two of each place's: very many places take fewer each pass, in
  // more passes.
  static constexpr size_t kWindowsPerPass = size_t{1} << 17;

  // The bytes of OLD must stay where they are until the counting is done.
  explicit ContextCount(std::string_view old_file, size_t windows_per_pass = kWindowsPerPass)
      : old_(old_file), windows_per_pass_(windows_per_pass) {}

  // Adds the place of `length` bytes at `at` in OLD, 1 to kMaxWindow of
  // them, and returns its index.
  size_t Add(uint64_t at, size_t length);

  // Counts the windows of every place in OLD and in `new_file`.
  void CountIn(std::string_view new_file);

  // How many bytes before place `place` its windows may take: as many as
  // fit, up to the start of OLD.
  size_t before(size_t place) const { return places_[place].before; }

  // The window of `left` bytes before place `place` (0 to before()) that
  // occurs once in OLD and once in NEW and takes the fewest bytes after it:
  // how many it takes, and where NEW holds the place's first byte.
  struct Once {
    size_t right = 0;
    uint64_t new_at = 0;
  };
  std::optional<Once> OnceInBoth(size_t place, size_t left) const;

  // Windows counted, table probes and bytes compared so far: the work, for
  // tests. It grows with the files and the places, never with their
  // product, nor with runs or bytes that places share.
  uint64_t work() const { return work_; }

 private:
  struct Place {
    uint64_t at = 0;
    uint8_t length = 0, before = 0, after = 0;
    uint32_t columns = 0;  // where its columns begin in columns_
  };
  // The windows of one place with one count of bytes before it, looked
  // through by how many bytes after it they take: the first that occurs at
  // most once (in OLD, from 0 on; in NEW, from the first that occurs once
  // in OLD on), found between what is known below and above it.
  static constexpr uint32_t kNotSeen = UINT32_MAX;
  struct Column {
    uint8_t low = 0;    // those that take fewer occur twice or more, or come before
    uint8_t high = 0;   // this one occurs at most once; past the widest: not known
    uint8_t tries = 0;  // windows counted in it
    uint32_t seen = kNotSeen;  // in NEW, what the window at `high` found: in seen_
  };
  // A window of NEW found at most once: whether it occurs, and where, and
  // how far the bytes around that one place are the place's own.
  struct Seen {
    uint64_t new_at = 0;
    uint8_t left = 0, right = 0;
    bool occurs = false;
  };
  // How far the bytes around the place's first byte at `at` in `file` are
  // those around place `place` in OLD.
  struct Reach {
    size_t left = 0, right = 0;
  };
  Reach ReachAt(std::string_view file, uint64_t at, const Place& place);
  size_t Widest(const Place& place, size_t left) const;
  // Passes over `file` until every column is found.
  void Search(std::string_view file, bool in_old);
  // The windows of place `place` the next pass counts, at most `most`: as
  // (left, right), into `windows`.
  void Choose(const Place& place, size_t most, std::vector<std::pair<uint8_t, uint8_t>>* windows);

  std::string_view old_;
  size_t windows_per_pass_;
  std::vector<Place> places_;
  std::vector<Column> columns_;  // each place's, from its `columns` on
  std::vector<Seen> seen_;
  uint64_t work_ = 0;
};

}  // namespace kestrel

#endif  // KESTREL_MATCH_CONTEXT_COUNT_H_
