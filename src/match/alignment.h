// Which bytes of one build of a file (OLD) are where in the next (NEW): an
// alignment of the two from anchors, runs of bytes that occur once in each
// and long enough that a changed operand or a chance match cannot make
// one, kept where they follow each other in the same order in both. A
// place of OLD has a shift into NEW only when the nearest anchors on both
// sides of it, near enough, moved by the same amount and nothing else lies
// between them in either file: the code around it moved as one piece.
//
// Anchors are looked for around the places that will be asked about, every
// run there a candidate (every few runs when the places are very many), so
// that a large file has as many witnesses near a fix as a small one. Each
// file is read once, with the one window counter of this room: time
// linear in the files whatever they hold, memory bounded by the candidates.
#ifndef KESTREL_MATCH_ALIGNMENT_H_
#define KESTREL_MATCH_ALIGNMENT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrel {

class Alignment {
 public:
  struct Options {
    // Bytes in an anchor. Shorter ones matched unrelated code in real
    // releases (a call with the same displacement, a loop's inlined copy).
    size_t anchor = 24;
    // How far from a place its anchors may lie.
    size_t reach = 512;
  };

  // `length` bytes at `at` in OLD, a place Place will be asked about.
  struct Around {
    uint64_t at = 0;
    size_t length = 0;
  };

  // Anchors around `places`; with none given, around every byte of OLD.
  Alignment(std::string_view old_file, std::string_view new_file,
            const std::vector<Around>& places = {})
      : Alignment(old_file, new_file, places, Options{}) {}
  Alignment(std::string_view old_file, std::string_view new_file,
            const std::vector<Around>& places, const Options& options);

  // Candidate runs at most: about 100 bytes of counter each.
  static constexpr uint64_t kMaxCandidates = uint64_t{1} << 17;

  // One anchor: `length` bytes at `old_at` in OLD, at `new_at` in NEW.
  struct Anchor {
    uint64_t old_at = 0, new_at = 0;
    bool chained = false;  // in order with the anchors around it
  };

  // What the anchors around `length` bytes at `at` in OLD say.
  struct Witness {
    enum class Verdict {
      kMoved,           // the shift is known: `new_at`
      kNoAnchorBefore,  // none within reach before it
      kNoAnchorAfter,   // none within reach after it
      kDisagree,        // the code before and after it moved apart
      kReordered,       // an anchor near it is out of order, or something lies between them in NEW
    };
    Verdict verdict = Verdict::kNoAnchorBefore;
    std::optional<uint64_t> new_at;
    // The nearest anchors on each side, when there are.
    std::optional<Anchor> before, after;
  };
  Witness Place(uint64_t at, size_t length) const;

  const std::vector<Anchor>& anchors() const { return by_old_; }
  size_t anchor_length() const { return options_.anchor; }
  size_t reach() const { return options_.reach; }

 private:
  Options options_;
  std::vector<Anchor> by_old_;     // every anchor, by place in OLD
  std::vector<uint64_t> new_ats_;  // every anchor's place in NEW, sorted
};

}  // namespace kestrel

#endif  // KESTREL_MATCH_ALIGNMENT_H_
