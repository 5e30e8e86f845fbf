#include "diff/port.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <tuple>

#include "check/text_format.h"
#include "cli/command_line.h"
#include "match/alignment.h"
#include "match/context_count.h"
#include "diff/entries.h"
#include "diff/section_rules.h"
#include "diff/verify.h"
#include "diff/relocation_choice.h"
#include "fixdb/database.h"
#include "image/relocations.h"
#include "platform/sha256.h"
#include "run/exit_status.h"

namespace kestrel {
namespace {

// A candidate window, as the number of OLD's bytes it takes on either side of the entry's own.
struct Window {
  size_t left = 0, right = 0;
};

// One entry of OLD's section, looked for in NEW.
struct Placing {
  const DryRunEntry* entry = nullptr;
  uint64_t old_at = 0;  // where its bytes begin in OLD
  size_t length = 0;    // its bytes: the longer of Old and New
  // What the windows around it that occur once in both files say: where
  // the first of them (by bytes before it, then after) puts it, and the
  // first that puts it elsewhere.
  std::optional<uint64_t> place_at, apart_at;
  Window placed_by, apart_by;
  // The smallest of those windows, all as long: `widen` bytes of context
  // each, bit l of `lefts` set for the one with l of them before.
  size_t widen = 0;
  uint64_t lefts = 0;
  std::optional<uint64_t> new_at;  // where it goes in NEW
};
static_assert(ContextCount::kMaxWindow <= 64, "a window's left context is a bit of `lefts`");

// How far the bytes around an entry's place in NEW stay in the section
// that holds its first byte, at consecutive VAs: a window within them is
// written by VA, one that reaches past them by file offset.
struct SectionReach {
  std::optional<uint32_t> va;  // of the entry's first byte, when all of it is held
  size_t before = 0, after = 0;
  // The VA of the window with `left` bytes before the entry and `right`
  // after it, when one section holds it all.
  std::optional<uint32_t> Of(size_t left, size_t right) const {
    if (!va || left > before || right > after) return std::nullopt;
    return static_cast<uint32_t>(*va - left);
  }
};

// The reach of the `length` bytes at `at`, looked up as far as `before`
// bytes before them and `after` bytes after.
SectionReach ReachOf(const ImageMap& map, uint64_t at, size_t length, size_t before,
                     size_t after) {
  SectionReach reach;
  const FileOffsetLookup first = LookUpFileOffset(map, at);
  if (!first.section) return reach;
  FileOffsetLookup edge = first;
  for (size_t i = 1; i < length; ++i) {
    const FileOffsetLookup next = LookUpFileOffset(map, at + i);
    if (!Continues(edge, next)) return reach;
    edge = next;
  }
  for (; reach.after < after; ++reach.after) {
    const FileOffsetLookup next = LookUpFileOffset(map, at + length + reach.after);
    if (!Continues(edge, next)) break;
    edge = next;
  }
  edge = first;
  for (; reach.before < std::min<uint64_t>(before, at); ++reach.before) {
    const FileOffsetLookup next = LookUpFileOffset(map, at - reach.before - 1);
    if (!Continues(next, edge)) break;
    edge = next;
  }
  reach.va = first.va;
  return reach;
}

// An entry as kestrel-diff names it in a memo: `length` bytes at its
// address, of which those that differ.
PlannedEntry Named(uint64_t offset, std::optional<uint32_t> va, const uint8_t* old_bytes,
                   const uint8_t* new_bytes, size_t length) {
  PlannedEntry named;
  named.offset = offset;
  named.va = va;
  named.length = length;
  for (size_t i = 0; i < length; ++i) named.changed += old_bytes[i] != new_bytes[i];
  return named;
}

const uint8_t* Unsigned(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

// The memo of the ported entry: the old entry's, but where it is the one
// kestrel-diff writes, which names the entry's address, the one it writes
// for the new entry.
std::u16string PortedMemo(const DryRunEntry& old_entry, const WrittenEntry& ported) {
  const FixEntry& e = old_entry.entry;
  if (e.old_bytes.length != e.new_bytes.length) return e.memo;
  const bool by_va = e.address.kind == AddressKind::kVirtual;
  const PlannedEntry was =
      Named(by_va ? 0 : e.address.value, by_va ? std::optional(e.address.value) : std::nullopt,
            e.old_bytes.bytes, e.new_bytes.bytes, e.new_bytes.length);
  if (EntryMemo(was) != e.memo) return e.memo;
  return EntryMemo(Named(ported.offset, ported.va, Unsigned(ported.old_bytes),
                         Unsigned(ported.new_bytes), ported.new_bytes.size()));
}

// OLD's entries that write into OLD's relocation table. Where they only
// make padding of relocation entries that the other entries' changes meet,
// the section chose to neutralize: they stay behind (NEW's table is laid
// out anew) and the choice goes on. Anything else written there is not
// guessed at.
struct TableEntries {
  std::vector<bool> in_table;  // by index in the run; all false when none
  bool any = false;
  std::optional<std::u16string> why_not;
};

TableEntries FindTableEntries(File& old_file, std::string_view old_bytes, const DryRun& old_run,
                              const std::u16string& old_name, const std::u16string& new_name) {
  TableEntries found;
  found.in_table.assign(old_run.entries.size(), false);
  RelocationTable table;
  ImageMap loaded;
  if (ReadRelocations(old_file, &table, &loaded) != ReadRelocationsResult::kRead ||
      !table.HasTable())
    return found;
  const std::optional<uint64_t> table_at = VirtualToFileOffset(loaded, table.table_rva);
  if (!table_at) return found;
  const uint64_t table_end = *table_at + table.table_size;
  for (size_t i = 0; i < old_run.entries.size(); ++i) {
    const DryRunEntry& e = old_run.entries[i];
    const uint64_t at = e.offset.value_or(0);
    if (at < table_end && *table_at < at + e.entry.new_bytes.length)
      found.in_table[i] = found.any = true;
  }
  if (!found.any) return found;
  // OLD with the other entries alone, and with the relocation entries they
  // meet made padding: what each table entry writes must be the latter.
  auto applied = [&](bool table_entries) {
    std::string bytes(old_bytes);
    for (size_t i = 0; i < old_run.entries.size(); ++i) {
      if (found.in_table[i] && !table_entries) continue;
      const DryRunEntry& e = old_run.entries[i];
      bytes.replace(static_cast<size_t>(e.offset.value_or(0)), e.entry.new_bytes.length,
                    reinterpret_cast<const char*>(e.entry.new_bytes.bytes),
                    e.entry.new_bytes.length);
    }
    return bytes;
  };
  const std::string code = applied(false), all = applied(true);
  std::string neutralized = code;
  const std::optional<std::u16string> cannot = NeutralizeRelocations(old_file, old_bytes, &neutralized);
  for (size_t i = 0; i < old_run.entries.size(); ++i) {
    if (!found.in_table[i]) continue;
    const DryRunEntry& e = old_run.entries[i];
    const auto from = static_cast<size_t>(e.offset.value_or(0));
    for (size_t at = from; at < from + e.entry.new_bytes.length; ++at) {
      if (all[at] == code[at] || (!cannot && all[at] == neutralized[at])) continue;
      found.why_not = u"entry " + Decimal(e.number) + u" writes into the relocation table of " +
                      old_name + u" at " + FileOffsetText(at) +
                      u", and not only to make a relocation entry the other fixes meet "
                      u"padding: where that belongs in " + new_name +
                      u"'s table cannot be told; make this fix anew on " + new_name;
      return found;
    }
  }
  return found;
}

// Adds to `ported` the entries that make padding of each relocation entry of
// NEW that its changes meet, one for each 16-bit entry. Why it cannot be,
// when a change rewrites NEW's table itself.
std::optional<std::u16string> NeutralizeInNew(FileView& new_file, const ImageMap& new_map,
                                              PortedEntries* ported) {
  const std::string_view original = new_file.bytes();
  std::string patched(original);
  ported->changes.ForEach(0, patched.size(), [&](uint64_t at, uint8_t byte) {
    patched[static_cast<size_t>(at)] = static_cast<char>(byte);
  });
  std::string neutralized = patched;
  if (auto why = NeutralizeRelocations(new_file, original, &neutralized)) return why;
  for (size_t at = 1; at < patched.size(); ++at) {
    if (patched[at] == neutralized[at]) continue;
    const size_t begin = at - 1;  // only an entry's high byte, with its type, changes
    WrittenEntry& written = ported->entries.emplace_back();
    written.offset = begin;
    written.va = ReachOf(new_map, begin, 2, 0, 0).va;
    written.old_bytes = patched.substr(begin, 2);
    written.new_bytes = neutralized.substr(begin, 2);
    ported->changes.Write(begin, Unsigned(written.new_bytes), 2);
    written.memo = EntryMemo(Named(begin, written.va, Unsigned(written.old_bytes),
                                   Unsigned(written.new_bytes), 2));
  }
  return std::nullopt;
}

// The two files of a port, and how its refusals name their bytes and
// places.
struct Builds {
  std::string_view old_file, new_file;
  const ImageMap& new_map;
  const std::u16string &old_name, &new_name;

  std::u16string BytesAt(std::string_view file, uint64_t at, size_t length) const {
    const size_t from = static_cast<size_t>(std::min<uint64_t>(at, file.size()));
    const std::string_view b = file.substr(from, length);
    return HexBytes(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  }
  std::u16string PlaceInNew(uint64_t at) const {
    const FileOffsetLookup found = LookUpFileOffset(new_map, at);
    return found.section ? u"VA " + Hex(found.va, 8) : u"file offset " + Hex(at, 8);
  }
  std::u16string Anew() const {
    return u"make this fix anew on " + new_name + u" (kestrel-diff " + new_name + u" PATCHED)";
  }
};

// What the windows around each entry that occur once in both files say,
// for all entries with one count; returns the work it took.
uint64_t CountWindows(const Builds& builds, std::vector<Placing>* placings) {
  ContextCount windows(builds.old_file);
  std::vector<size_t> places;
  places.reserve(placings->size());
  for (const Placing& p : *placings) places.push_back(windows.Add(p.old_at, p.length));
  windows.CountIn(builds.new_file);
  for (size_t i = 0; i < placings->size(); ++i) {
    Placing& p = (*placings)[i];
    // The windows with as many bytes before the entry that occur once in
    // both put it at one place, that of the first of them.
    for (size_t l = 0; l <= windows.before(places[i]); ++l) {
      const std::optional<ContextCount::Once> once = windows.OnceInBoth(places[i], l);
      if (!once) continue;
      const size_t r = once->right;
      if (!p.place_at) {
        p.place_at = once->new_at;
        p.placed_by = Window{l, r};
      } else if (once->new_at != *p.place_at && !p.apart_at) {
        p.apart_at = once->new_at;
        p.apart_by = Window{l, r};
      }
      // Only the smallest of them can become its window, later.
      if (p.lefts == 0 || l + r < p.widen) {
        p.widen = l + r;
        p.lefts = 0;
      }
      if (l + r == p.widen) p.lefts |= uint64_t{1} << l;
    }
  }
  return windows.work();
}

// Where the entry goes: where the code around it moved, as the anchors on
// both sides of it say, holding its Old bytes; and every window that
// occurs once in both files must say the same place. A window alone is no
// witness: unique is not the same code (an inlined copy, a twin, a call
// with the same displacement). Why not, when it cannot be placed.
std::optional<std::u16string> JudgePlace(const Builds& builds, const Alignment& alignment,
                                         Placing* p) {
  const std::u16string entry = u"entry " + Decimal(p->entry->number) + u": ";
  const std::u16string widen = u"widen entry " + Decimal(p->entry->number) +
                               u"'s Old in the old section (more of the bytes around it in " +
                               builds.old_name + u") until they agree";
  // A window's bytes as OLD has them, and the place it points at.
  auto window = [&](const Window& w, uint64_t at) {
    return u"the bytes " +
           builds.BytesAt(builds.old_file, p->old_at - w.left, w.left + p->length + w.right) +
           u" occur once in " + builds.new_name + u", at " + builds.PlaceInNew(at - w.left);
  };
  if (p->apart_at) {
    return entry + u"two windows around it point apart: " + window(p->placed_by, *p->place_at) +
           u", and " + window(p->apart_by, *p->apart_at) + u"; " + widen;
  }
  const Alignment::Witness witness = alignment.Place(p->old_at, p->length);
  using Seen = Alignment::Witness::Verdict;
  switch (witness.verdict) {
    case Seen::kNoAnchorBefore:
    case Seen::kNoAnchorAfter:
      return entry + u"no run of " + Decimal(alignment.anchor_length()) + u" bytes " +
             (witness.verdict == Seen::kNoAnchorBefore ? u"before" : u"after") + u" it, within " +
             Decimal(alignment.reach()) +
             u" bytes, occurs once in both files: the code around it cannot be followed; " +
             builds.Anew();
    case Seen::kDisagree:
      return entry + u"the code before it moved to " + builds.PlaceInNew(witness.before->new_at) +
             u" and the code after it to " + builds.PlaceInNew(witness.after->new_at) +
             u", not as one piece: what lies between changed; " + builds.Anew();
    case Seen::kReordered:
      return entry + u"the code around it was reordered in " + builds.new_name + u"; " +
             builds.Anew();
    case Seen::kMoved:
      break;
  }
  // Its bytes there as they were in OLD: the run checks Old over what
  // earlier entries wrote, which the port writes the same way.
  const uint64_t at = *witness.new_at;
  if (builds.new_file.substr(static_cast<size_t>(at), p->length) !=
      builds.old_file.substr(static_cast<size_t>(p->old_at), p->length)) {
    return entry + u"the code around it moved to " + builds.PlaceInNew(at) +
           u", where the bytes are " + builds.BytesAt(builds.new_file, at, p->length) + u", not " +
           builds.BytesAt(builds.old_file, p->old_at, p->length) +
           u": an operand that changed with the build? " + builds.Anew();
  }
  if (p->place_at && *p->place_at != at) {
    return entry + u"the code around it moved to " + builds.PlaceInNew(at) + u", but " +
           window(p->placed_by, *p->place_at) + u"; " + widen;
  }
  if (!p->place_at) {
    // The anchors alone place it: its own bytes are its window.
    p->widen = 0;
    p->lefts = 1;
  }
  p->new_at = at;
  return std::nullopt;
}

// Each entry's window: the smallest that places it, preferring one clear
// of the other entries' bytes, then one a section holds (a VA), then one
// with its context shared evenly; its entry for NEW goes to `ported`.
void ChooseWindows(const Builds& builds, const std::vector<Placing>& placings,
                   PortedEntries* ported) {
  // The entries' bytes in NEW by where they begin; none is longer than a
  // window, so those that may overlap one begin at most that far before it.
  std::vector<std::pair<uint64_t, const Placing*>> spans;
  for (const Placing& p : placings) spans.emplace_back(*p.new_at, &p);
  std::sort(spans.begin(), spans.end());
  auto clear_of_others = [&](const Placing& self, uint64_t begin, uint64_t end) {
    const uint64_t from = begin >= ContextCount::kMaxWindow ? begin - ContextCount::kMaxWindow : 0;
    auto it = std::lower_bound(spans.begin(), spans.end(), from,
                               [](const auto& span, uint64_t at) { return span.first < at; });
    for (; it != spans.end() && it->first < end; ++it) {
      if (it->second != &self && begin < it->first + it->second->length) return false;
    }
    return true;
  };
  for (const Placing& p : placings) {
    const uint64_t at = *p.new_at;
    const size_t length = p.length + p.widen;
    const SectionReach reach =
        ReachOf(builds.new_map, at, p.length, static_cast<size_t>(std::bit_width(p.lefts)) - 1,
                p.widen - static_cast<size_t>(std::countr_zero(p.lefts)));
    std::optional<Window> best;
    std::tuple<bool, bool, size_t, size_t> best_rank;
    for (uint64_t lefts = p.lefts; lefts != 0; lefts &= lefts - 1) {
      const auto l = static_cast<size_t>(std::countr_zero(lefts));
      const size_t r = p.widen - l;
      const uint64_t begin = at - l;
      const std::tuple<bool, bool, size_t, size_t> rank{
          !clear_of_others(p, begin, begin + length), !reach.Of(l, r), l > r ? l - r : r - l, l};
      if (!best || rank < best_rank) {
        best = Window{l, r};
        best_rank = rank;
      }
    }
    // The window's bytes as the run finds them: NEW's, with what earlier
    // entries wrote.
    const uint64_t begin = at - best->left;
    WrittenEntry& written = ported->entries.emplace_back();
    written.offset = begin;
    written.va = reach.Of(best->left, best->right);
    written.old_bytes = builds.new_file.substr(static_cast<size_t>(begin), length);
    ported->changes.Over(begin, reinterpret_cast<uint8_t*>(written.old_bytes.data()), length);
    written.new_bytes = written.old_bytes;
    const BytePattern& replacement = p.entry->entry.new_bytes;
    written.new_bytes.replace(best->left, replacement.length,
                              reinterpret_cast<const char*>(replacement.bytes), replacement.length);
    ported->changes.Write(at, replacement.bytes, replacement.length);
    written.memo = PortedMemo(*p.entry, written);
  }
}

}  // namespace

PortedEntries PortEntries(std::string_view old_file, const DryRun& old_run,
                          std::string_view new_file, const ImageMap& new_map,
                          const std::u16string& old_name, const std::u16string& new_name) {
  const Builds builds{old_file, new_file, new_map, old_name, new_name};
  std::vector<Placing> placings;
  std::vector<Alignment::Around> around;
  for (const DryRunEntry& e : old_run.entries) {
    Placing& p = placings.emplace_back();
    p.entry = &e;
    p.old_at = e.offset.value_or(0);
    p.length = std::max(e.entry.old_bytes.length, e.entry.new_bytes.length);
    around.push_back({p.old_at, p.length});
  }
  PortedEntries ported;
  ported.steps = CountWindows(builds, &placings);
  const Alignment alignment(old_file, new_file, around);
  for (Placing& p : placings)
    if (auto why = JudgePlace(builds, alignment, &p)) ported.refusals.push_back(*std::move(why));
  if (ported.refusals.empty()) ChooseWindows(builds, placings, &ported);
  return ported;
}

namespace {

// A port: OLD's section, which must fix OLD, carried to NEW and bound to it.
class Port : public SectionMaker {
 public:
  Port(Platform& platform, ReportSink& errors, const SectionRequest& request,
       const std::optional<std::u16string>& from)
      : SectionMaker(platform, errors, request, Bound::kSecond), from_(from) {}

 private:
  std::optional<DiffExit> FindEntries() override {
    const std::u16string& old_path = request().first_path;
    const std::u16string& new_path = request().second_path;
    const SectionNaming old_naming = NameSection(old_path, std::nullopt);
    if (old_naming.why_not) return Refuse(errors(), *old_naming.why_not);

    // OLD's section, as `kestrel OLD` reads it, must make OLD's fixed copy.
    bool too_long = false;
    const std::u16string database = from_ ? *from_ : LocateFixDatabase(platform(), &too_long);
    if (database.empty() || too_long)
      return Unreadable(errors(), u"cannot find the database beside this program");
    // Windows' profile API looks for a bare file name in the Windows folder,
    // not the current one.
    const std::u16string read_at =
        database.find_first_of(u"/\\:") == std::u16string::npos ? u"./" + database : database;
    const DryRun old_run = DryRunOnImage(first(), old_naming.image, platform(), read_at);
    if (old_run.status == ExitStatus::kNoFixInformation && !from_) {
      // The database looked for by default may not be the one meant.
      const std::u16string lacks = platform().ViewFile(read_at)
                                       ? u"[" + Shown(old_naming.name) + u"] is not in " + database
                                       : u"there is no database " + database;
      return Refuse(errors(), lacks + u", the one kestrel " + old_path +
                                  u" reads: --from DB names the database that holds OLD's section");
    }
    if (old_run.status != ExitStatus::kOk) {
      // One sentence: the run's message loses its full stop before ours.
      std::u16string said = old_run.message;
      while (!said.empty() && (said.back() == u'.' || said.back() == u' ')) said.pop_back();
      std::u16string why = u"[" + Shown(old_naming.name) + u"] of " + database +
                           u" does not fix " + old_path + u": kestrel would end with " +
                           StatusText(old_run.status) + u": " + said;
      if (old_run.fixed && old_run.fixed->Looks()) {
        why += u"; " + old_path + u" looks already fixed by it: give the file it was made for";
      } else {
        why += u"; a section must fix OLD before it can be moved (kestrel-check " + old_path +
               u" says why)";
      }
      return Refuse(errors(), why);
    }

    if (old_run.entries.size() > kMaxDiffEntries) {
      return Refuse(errors(), u"[" + Shown(old_naming.name) + u"] has " +
                                  Decimal(old_run.entries.size()) + u" entries: more than the " +
                                  Decimal(kMaxDiffEntries) + u" entries kestrel-diff makes");
    }
    const TableEntries table_entries =
        FindTableEntries(first(), first().bytes(), old_run, old_path, new_path);
    if (table_entries.why_not) return Refuse(errors(), *table_entries.why_not);
    // The choice given wins over the one OLD's section carries.
    relocations_ = request().relocations != RelocationChoice::kUnset ? request().relocations
                   : table_entries.any ? RelocationChoice::kNeutralize
                                       : RelocationChoice::kUnset;
    DryRun code_run;
    for (size_t i = 0; i < old_run.entries.size(); ++i)
      if (!table_entries.in_table[i]) code_run.entries.push_back(old_run.entries[i]);

    ported_ =
        PortEntries(first().bytes(), code_run, second().bytes(), map(), old_path, new_path);
    if (!ported_.refusals.empty()) {
      for (const std::u16string& line : ported_.refusals) Tell(errors(), line);
      return DiffExit::kRefused;
    }
    if (relocations_ == RelocationChoice::kNeutralize) {
      if (const auto why = NeutralizeInNew(second(), map(), &ported_))
        return Refuse(errors(), *why);
      if (ported_.entries.size() > kMaxDiffEntries) {
        return Refuse(errors(), u"the section for " + new_path + u" needs " +
                                    Decimal(ported_.entries.size()) +
                                    u" entries with those that make its relocation entries "
                                    u"padding: more than the " + Decimal(kMaxDiffEntries) +
                                    u" entries kestrel-diff makes");
      }
    }
    if (request().memo)
      for (WrittenEntry& e : ported_.entries) e.memo = *request().memo;
    return std::nullopt;
  }

  size_t EntryCount() const override { return ported_.entries.size(); }
  EntryPlace PlaceOf(size_t index) const override {
    const WrittenEntry& e = ported_.entries[index];
    size_t same = 0;
    while (same < e.old_bytes.size() && e.old_bytes[same] == e.new_bytes[same]) ++same;
    return {e.offset, e.va, e.offset + (same < e.old_bytes.size() ? same : 0)};
  }
  bool Changes(uint64_t offset) const override {
    const std::optional<uint8_t> byte = ported_.changes.At(offset);
    return byte && *byte != static_cast<uint8_t>(second().bytes()[static_cast<size_t>(offset)]);
  }

  void Describe(MadeSection& made) override {
    made.text = [this](std::u16string_view line_break) {
      return SectionText(naming().name, second().Size(), sha256(), ported_.entries, line_break);
    };
    made.verify.changes = &ported_.changes;
    made.relocations = relocations_;
  }

  const std::optional<std::u16string>& from_;
  RelocationChoice relocations_ = RelocationChoice::kUnset;
  PortedEntries ported_;
};

}  // namespace

DiffExit PortSection(Platform& platform, ReportSink& errors, const SectionRequest& request,
                     const std::optional<std::u16string>& from) {
  return Port(platform, errors, request, from).Run();
}

}  // namespace kestrel
