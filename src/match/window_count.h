// How often each of a set of short byte strings (an image's windows, or
// entries' Old bytes) occurs in a file, and where first: every string
// counted in one pass, in time linear in the file whatever its content (a
// run of 0xFF or of zeros, or of 00 FF taking turns, long or of a few
// bytes, costs what random bytes cost) and in the strings' bytes, and
// memory linear in the strings, never in the file. Fill that repeats a
// unit of 3 to 32 bytes is still linear, but where strings are made of it
// each place may hold one of every length: up to a probe per length there,
// some hundred times what random bytes cost.
//
//   WindowCount count;
//   const size_t i = count.Add(original.substr(at, 12));
//   count.CountIn(other_file);
//   count.Of(i);  // occurrences of those 12 bytes in other_file
//
// A file read in pieces is counted with Start, Feed for each piece in order,
// and Finish.
#ifndef KESTREL_MATCH_WINDOW_COUNT_H_
#define KESTREL_MATCH_WINDOW_COUNT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class WindowCount {
 public:
  static constexpr size_t kMaxLength = 32;
  // Strings this long or longer are looked for at every few places only
  // (see Sampled below), when the shortest of them is kFewPlacesFrom long
  // or more (a step of eight places at least: a shorter one costs more than
  // every place does) and the file is large enough for their index; else,
  // and shorter ones always, at every place.
  static constexpr size_t kSampledLength = 12;
  static constexpr size_t kFewPlacesFrom = 15;

  // Adds a string of 1 to kMaxLength bytes and returns its index; an equal
  // string added before shares its index. The bytes are not copied: they
  // must stay where they are until the counting is done.
  size_t Add(std::string_view bytes);
  size_t size() const { return strings_.size(); }

  // Counts, from zero, every occurrence of each string in `file`,
  // overlapping ones included.
  void CountIn(std::string_view file);
  void Start();
  void Feed(const uint8_t* data, size_t size);
  void Finish();

  struct Found {
    uint64_t count = 0;
    uint64_t first = 0;  // offsets of the first two occurrences
    uint64_t second = 0;
  };
  uint64_t Of(size_t index) const { return found_[index].count; }
  const Found& Where(size_t index) const { return found_[index]; }

  // The work done so far: places looked at, table probes and bytes
  // compared. Tests bound it; it grows with the file and the strings, never
  // with their product.
  uint64_t work() const { return work_; }

 private:
  // Looks at the places [from, to) of `data`, whose first byte is the
  // file's byte `offset` and after which `avail` bytes are known.
  void Scan(const uint8_t* data, size_t from, size_t to, size_t avail, uint64_t offset);
  void Hit(const uint8_t* at, size_t length, uint64_t offset);
  void CountValue(size_t length, size_t value, uint64_t offset);
  // The places from `at` on, up to `to`, that begin with four bytes or more
  // of a run (of one byte value, or of two taking turns: `period` 1 or 2),
  // counted at once; returns the first place past them.
  size_t CountRun(const uint8_t* data, size_t at, size_t period, size_t to, size_t avail,
                  uint64_t offset);
  void HitLong(const uint8_t* at, uint32_t prefix, size_t room, uint64_t offset);
  // The string equal to `length` bytes at `at`: its index, or kNone.
  uint32_t Find(const uint8_t* at, size_t length);
  uint64_t& LeadBits(uint64_t key);  // adds the key
  uint64_t FindLeadBits(uint64_t key);
  void Grow();
  uint32_t Filter(uint32_t v) const;
  uint32_t Filter8(uint64_t v) const;

  // The distinct strings, and where each occurs.
  std::vector<std::string_view> strings_;
  std::vector<Found> found_;
  // Open addressing: fingerprint (of bytes and length) -> string index + 1.
  struct Slot {
    uint64_t fingerprint = 0;
    uint32_t index = 0;  // 0: empty
  };
  std::vector<Slot> slots_;
  // Open addressing: the first four bytes of strings of 4 or more bytes ->
  // which lengths there are (bit length - 4).
  struct PrefixSlot {
    uint32_t prefix = 0;
    uint32_t lengths = 0;  // 0: empty
  };
  std::vector<PrefixSlot> prefixes_;
  // Which lengths there are; strings of 1 and 2 bytes counted by their
  // value (a bit for each value that is a string), and filters that rule
  // out most places with one look each for 3 and for 4 or more.
  bool has_length_[kMaxLength + 1] = {};
  bool has_long_ = false;
  struct ByValue {
    std::vector<uint64_t> is, count, first, second;
  };
  ByValue by_value_[3];
  std::vector<uint64_t> three_, four_;
  // A bit for the first eight bytes of each string of eight or more: on
  // real code many places share four bytes with some string, and each
  // length there would cost a probe.
  std::vector<uint64_t> eight_;
  // A bit for each string's fingerprint, looked at before the table is:
  // most probes on real code find nothing, and miss the cache doing so.
  std::vector<uint64_t> fingerprints_;
  unsigned fingerprint_shift_ = 0;
  // A bit for the first two bytes of each string of two bytes or more.
  std::vector<uint64_t> first_two_;
  unsigned filter_shift_ = 0;
  // The strings of three bytes or more that begin with a run (of one byte
  // value, or of two taking turns; its unit: one byte, or the first two),
  // found without a probe per length: in a run, a place with `lead` bytes
  // of it before another byte can only hold such a string that begins with
  // exactly that lead of the same unit and then the bytes that end the
  // run, or one of the run alone no longer than the lead.
  static constexpr uint32_t kNone = UINT32_MAX;
  struct RunStrings {
    uint32_t unit = 0;               // the byte, or 0x10000 and the two
    uint32_t whole[kMaxLength + 1];  // the run alone, `length` long: its index, or kNone
    uint64_t whole_lengths = 0;      // a bit for each length there is
    // A bit for each count of bytes after the lead (bit n - 1 for n, four
    // standing for four or more) that some string has.
    uint8_t afters = 0;
  };
  std::vector<RunStrings> run_strings_;  // by unit
  RunStrings* RunsOf(uint32_t unit);  // none: nullptr
  // Open addressing: the unit, lead and up to four bytes after it of the
  // strings that begin with a lead -> which lengths there are (a bit for
  // each); and the unit and bytes alone (lead 0) -> which leads there are.
  struct LeadSlot {
    uint64_t key = 0;
    uint64_t bits = 0;  // 0: empty
  };
  std::vector<LeadSlot> leads_;
  // The strings of kSampledLength bytes or more, looked for at the places
  // of the file that are a multiple of `step` only: each of their
  // occurrences holds exactly one such place in its first `step` bytes,
  // and the eight bytes there (a gram) are the string's at a known
  // distance from its start. A gram inside a run (of one byte value, or of
  // two taking turns) stands for its whole run instead, taken at once: the
  // strings that begin before the run are found by the gram just before
  // it, those that begin in it and go past it by the gram that ends it,
  // and those made of the run alone are counted from its length.
  struct Sampled {
    size_t step = 0;  // 0: no such strings
    // The strings this long or longer are these (kSampledLength, or past
    // kMaxLength for none); the others are looked for at every place.
    size_t from_length = kSampledLength;
    size_t short_strings = 0;
    // A bit filter of the grams, and the grams by bucket (a bucket's
    // entries from `start[b]` to `start[b + 1]`): a tag of the gram's hash,
    // the distance back to the string's start and the string's length.
    std::vector<uint64_t> filter;
    std::vector<uint32_t> start, entries;
    unsigned filter_shift = 0, bucket_bits = 0;
    // The strings made of a run alone: unit (as RunStrings'), length, index.
    struct Whole {
      uint32_t unit;
      uint32_t length;
      uint32_t index;
    };
    std::vector<Whole> whole;  // by unit, then length
  };
  Sampled sampled_;
  enum GramKind : uint64_t { kAt = 0, kBeforeRun = 1, kEndOfRun = 2 };
  void StartSampled();
  void ScanSampled(const uint8_t* data, size_t from, size_t to, size_t avail, uint64_t offset);
  // The place past the run whose first sampled place is `at`, that run
  // counted.
  size_t SampledRun(const uint8_t* data, size_t at, size_t period, size_t from, size_t to,
                    size_t avail, uint64_t offset);
  // The strings whose gram of `kind` is the eight bytes at `at`, verified
  // there; with a run [run_from, run_to) for the kinds of a run.
  void ProbeGram(GramKind kind, const uint8_t* data, size_t at, size_t from, size_t to,
                 size_t avail, uint64_t offset, size_t run_from = 0, size_t run_to = 0);
  // The last bytes fed whose places are not yet looked at: fewer than
  // kMaxLength bytes follow them so far.
  std::string tail_;
  uint64_t tail_at_ = 0;
  uint64_t work_ = 0;
  // The size of the file CountIn counts, which the sampling is chosen by;
  // fed in pieces, a file is taken to be large.
  uint64_t size_hint_ = UINT64_MAX;
};

}  // namespace kestrel

#endif  // KESTREL_MATCH_WINDOW_COUNT_H_
