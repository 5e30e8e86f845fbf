#include "check/report.h"

#include <algorithm>
#include <optional>

#include "check/advice.h"
#include "check/json.h"
#include "check/text_format.h"
#include "cli/command_line.h"
#include "fixdb/binding.h"
#include "fixdb/database.h"
#include "text/text.h"

namespace kestrel {
namespace {

// A missing image counts as unreadable too, both for the JSON member and for the exit status.
bool Unreadable(const DryRun& run) { return run.ImageMissing() || run.ImageUnreadable(); }

// The database line a dry-run entry is about: its Addr key, else its first
// other key, else the section header.
std::optional<size_t> EntryLine(const SectionLines& lines, EntryNumber number) {
  const auto line_of = [&](EntryKey key) { return lines.LineOf(key, number); };
  if (const auto addr = line_of(EntryKey::kAddr)) return addr;
  std::optional<size_t> first;
  for (EntryKey key : {EntryKey::kOld, EntryKey::kNew, EntryKey::kMemo}) {
    const auto line = line_of(key);
    if (line && (!first || *line < *first)) first = line;
  }
  return first ? first : lines.header;
}

std::u16string VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kWouldApply: return u"would-apply";
    case Verdict::kAlreadyApplied: return u"already-applied";
    case Verdict::kMismatch: return u"mismatch";
    case Verdict::kInvalid: return u"invalid";
    case Verdict::kNoSection: return u"no-section";
    case Verdict::kPastEnd: return u"past-end";
  }
  // Reached only by a value outside the enum; with no default case, a compiler can warn when a new
  // verdict is not handled.
  return u"mismatch";
}

// An empty list becomes a word, so that a sentence such as "found nothing" still reads.
std::u16string Bytes(const std::vector<uint8_t>& bytes) {
  return bytes.empty() ? u"nothing" : HexBytes(bytes.data(), bytes.size());
}

// The file offset, and for an entry given by virtual address that address as well, so the reader
// can match it to the database.
std::u16string Place(const DryRunEntry& e) {
  std::u16string place = FileOffsetText(e.offset.value_or(0));
  if (e.entry.address.kind == AddressKind::kVirtual)
    place += u" (VA " + Hex(e.entry.address.value, 8) + u")";
  return place;
}

// Who put the bytes found there, when an earlier entry of the same run did.
std::u16string WrittenBy(const DryRunEntry& e) {
  // Empty when no earlier entry wrote here, so callers can append the result without a test.
  if (!e.written_by) return {};
  return u" (written there by entry " + Decimal(*e.written_by) + u" of this run)";
}

// What a dry-run entry says, after "IMAGE entry N: ".
std::u16string EntryText(const DryRun& run, const DryRunEntry& e) {
  // The key name carries the entry's number, so the message names the very key to look at in the
  // database.
  const std::u16string old_key = EntryKeyName(EntryKey::kOld, e.number);
  switch (e.verdict) {
    case Verdict::kWouldApply:
      return u"would apply at " + Place(e) + u": found " + Bytes(e.found) + u", writes " +
             HexBytes(e.entry.new_bytes);
    case Verdict::kAlreadyApplied:
      return u"already applied at " + Place(e) + u": found " + Bytes(e.found) +
             u", the New bytes" + WrittenBy(e) + u", where " + old_key + u" expects " +
             HexBytes(e.entry.old_bytes);
    case Verdict::kMismatch:
      return u"mismatch at " + Place(e) + u": found " + Bytes(e.found) + WrittenBy(e) + u", " +
             old_key + u" expects " + HexBytes(e.entry.old_bytes);
    case Verdict::kInvalid:
      return u"invalid entry: " + e.bad_key + u" cannot be read";
    case Verdict::kNoSection:
      // Two cases share this verdict: the address falls in a section's part that has no bytes in
      // the file, or in no section at all. A section name in zero_filled_section marks the first.
      if (!e.zero_filled_section.empty()) {
        return u"VA " + Hex(e.entry.address.value, 8) + u" lies in the uninitialised part of " +
               u"section " + Shown(DecodeUtf8Cp1252(e.zero_filled_section)) +
               u": the file has no bytes for it";
      }
      return u"VA " + Hex(e.entry.address.value, 8) + u" lies outside every section";
    case Verdict::kPastEnd: {
      std::u16string text = u"the bytes at " + Place(e) + u" reach past the end of the image (" +
                            Decimal(run.image_size) + u" bytes)";
      // Set when the address, taken as a VA instead, leads to a file offset; the message then
      // offers that offset as a hint.
      if (e.as_virtual) text += u"; it looks like a VA: file offset " + Hex(*e.as_virtual, 8);
      return text;
    }
  }
  return {};
}

// Without a line the name stands alone, with no colon after it; callers add their own.
std::u16string Location(const std::u16string& file, std::optional<size_t> line) {
  return line ? OneLine(file) + u":" + Decimal(*line) : OneLine(file);
}

std::u16string FindingText(const ImageCheck& check, const ImageFinding& f) {
  const std::u16string about =
      f.entry ? OneLine(check.image) + u" entry " + Decimal(*f.entry) + u": " : u"";
  return SeverityName(SeverityOf(f)) + u" " + CodeName(f.code) + u": " + about + f.message;
}

// The lines that say why a run finds no fixes, before the last one.
void WriteLookupText(ReportSink& out, const std::u16string& file, const ImageCheck& check) {
  // Needs check.lookup to be set; WriteImageText tests it before calling.
  const Lookup& lookup = *check.lookup;
  const std::u16string image = OneLine(check.image) + u": note: ";
  const std::u16string section = u"[" + OneLine(lookup.section) + u"]";
  std::u16string where = u"kestrel looks up section " + section + u" in " + OneLine(lookup.database);
  if (lookup.beside_executable) where += u", beside its real executable";
  if (lookup.link) where += u", a link to " + OneLine(*lookup.link);
  out.Write(image + where + u"\n");
  // The tests follow the order of a lookup: file, readability, header, Count, its value. Only the
  // first one that fails is reported, since the later ones depend on it. When none fails, the line
  // above is all that is written.
  if (!lookup.exists) {
    out.Write(image + u"there is no database at " +
              OneLine(lookup.link.value_or(lookup.database)) + u"\n");
  } else if (!lookup.readable) {
    out.Write(image + u"the database at " + OneLine(lookup.link.value_or(lookup.database)) +
              u" cannot be read\n");
  } else if (!lookup.header_line) {
    std::u16string nearest;
    for (const NearName& n : lookup.nearest) {
      nearest += (nearest.empty() ? u"; the nearest: [" : u", [") + Shown(n.name) + u"] on line " +
                 Decimal(n.line);
    }
    if (nearest.empty()) nearest = u", and none of a name near it";
    out.Write(image + u"the database has no section " + section + nearest + u"\n");
  } else if (!lookup.count_line) {
    out.Write(Location(file, lookup.header_line) + u": note: " + OneLine(check.image) +
              u": section " + section + u" has no Count\n");
  } else if (lookup.count_value < 1) {
    // Decimal is given an unsigned number, so the sign is written apart: -3 becomes "-" and then
    // 3, while 0 has no sign.
    const int64_t value = lookup.count_value;
    out.Write(Location(file, lookup.count_line) + u": note: " + OneLine(check.image) +
              u": Count " + Quote(lookup.count) + u" reads as " + (value < 0 ? u"-" : u"") +
              Decimal(static_cast<uint64_t>(value < 0 ? -value : value)) + u", below 1\n");
  }
}

using BindingResult = BindingOutcome::Result;

// These names go into the JSON verdict, so programs that read the report depend on their spelling.
std::u16string BindingVerdictName(BindingResult result) {
  switch (result) {
    case BindingResult::kUnbound: return u"unbound";
    case BindingResult::kMatches: return u"matches";
    case BindingResult::kInvalid: return u"invalid";
    case BindingResult::kSizeDiffers: return u"size-differs";
    case BindingResult::kSha256Differs: return u"sha256-differs";
    case BindingResult::kUnreadable: return u"unreadable";
  }
  return u"invalid";
}

// The same names for a file whose New bytes are all in place, with the
// Old bytes put back.
std::u16string RestoredName(FixedState::Restored restored) {
  switch (restored) {
    case FixedState::Restored::kUnbound: return u"unbound";
    case FixedState::Restored::kMatches: return u"matches";
    case FixedState::Restored::kSizeDiffers: return u"size-differs";
    case FixedState::Restored::kSha256Differs: return u"sha256-differs";
  }
  return u"unbound";
}

// The database line the binding check is about: the key that decided it,
// else the section header.
std::optional<size_t> BindingLine(const SectionLines& lines, const BindingOutcome& binding) {
  std::optional<size_t> line;
  switch (binding.result) {
    case BindingResult::kSizeDiffers: line = lines.LineOf(KeyName::Kind::kSize); break;
    case BindingResult::kSha256Differs: line = lines.LineOf(KeyName::Kind::kSha256); break;
    case BindingResult::kInvalid:
      // An invalid binding is about one key, and bad_key says which; anything other than the size
      // key is taken as the hash key.
      line = lines.LineOf(binding.bad_key == kSizeKey ? KeyName::Kind::kSize
                                                      : KeyName::Kind::kSha256);
      break;
    case BindingResult::kMatches:
      // When the section gives both keys, a match points at the hash line; the size line serves
      // only when there is no hash.
      line = lines.LineOf(binding.expected.sha256 ? KeyName::Kind::kSha256
                                                  : KeyName::Kind::kSize);
      break;
    case BindingResult::kUnbound:
    case BindingResult::kUnreadable: break;
  }
  // The header also stands in for an unbound or unreadable result, and for a key whose line is not
  // known.
  return line ? line : lines.header;
}

// What the binding check says, after "IMAGE: ".
std::u16string BindingText(const DryRun& run) {
  // Needs run.binding to be set; both callers check it, along with the image's hash, before they
  // call.
  const BindingOutcome& b = *run.binding;
  const std::u16string size(kSizeKey), sha256(kSha256Key);
  switch (b.result) {
    case BindingResult::kUnbound:
      // Lines that bind a section to a file it does not fix (an already
      // fixed one, say) would bind it to the wrong file.
      return u"section [" + Shown(run.plan.parts.base) + u"] is bound to no file; " +
             (run.status == ExitStatus::kOk
                  ? u"these two lines bind it to this one"
                  : u"a run on this one would not end with status 0, so no lines bind it to it");
    case BindingResult::kMatches:
      // Names just the keys the section has: both with "match", or the single one with "matches".
      return u"the right file: " + (b.expected.size && b.expected.sha256
                                        ? size + u" and " + sha256 + u" match"
                                        : (b.expected.size ? size : sha256) + u" matches");
    case BindingResult::kInvalid:
      return u"invalid binding: " + b.bad_key + u" cannot be read";
    case BindingResult::kSizeDiffers:
      return u"wrong file: " + size + u" differs: expected " + Decimal(*b.expected.size) +
             u", found " + Decimal(b.size);
    case BindingResult::kSha256Differs:
      // Reads the expected and the found hash without a test, so this result must come with both
      // set.
      return u"wrong file: " + sha256 + u" differs: expected " +
             FormatSha256(*b.expected.sha256) + u", found " + FormatSha256(*b.sha256);
    case BindingResult::kUnreadable:
      return u"cannot be read whole to hash it";
  }
  return {};
}

// The lines that bind a section to the image, as they are pasted into it.
std::u16string BindingLines(const DryRun& run) {
  // Needs image_sha256; the single caller has returned already when it is empty.
  return std::u16string(kSizeKey) + u"=" + Decimal(run.image_size) + u"\n" +
         std::u16string(kSha256Key) + u"=" + FormatSha256(*run.image_sha256) + u"\n";
}

void WriteBindingText(ReportSink& out, const std::u16string& database, const ImageCheck& check) {
  const DryRun& run = check.run;
  // With no binding result or no hash of the image there is nothing to compare, and nothing is
  // written.
  if (!run.binding || !run.image_sha256) return;
  const BindingResult result = run.binding->result;
  // Having no binding is a note, not an error, just as a match is.
  const bool fine = result == BindingResult::kUnbound || result == BindingResult::kMatches;
  out.Write(Location(database, BindingLine(check.lines, *run.binding)) +
            (fine ? u": note: " : u": error: ") + check.image + u": " + BindingText(run) +
            u"\n");
  // Written bare, with no location before them, so they can be pasted as they are. The condition
  // is the one under which BindingText announces "these two lines", and the two must stay in step.
  if (result == BindingResult::kUnbound && run.status == ExitStatus::kOk)
    out.Write(BindingLines(run));
}

// What a refused run's image holds of the section's New bytes, after
// "IMAGE"; empty when it holds none of them.
std::u16string FixedText(const DryRun& run) {
  if (!run.fixed || run.fixed->applied.empty()) return {};
  const std::u16string section = Bracketed(run.plan.parts.base);
  if (run.fixed->All()) {
    return u" is already fixed by " + section + u": the New bytes of every entry are in place";
  }
  if (run.fixed->Unproven()) {
    return u" holds the New bytes of every entry of " + section + u": a copy fixed before, or "
           u"another build that holds them (" + section + u" has no Size or SHA256 to tell)";
  }
  if (run.fixed->Neither()) {
    return u" is neither the file " + section + u" was made for nor its fixed copy: the New "
           u"bytes of every entry are in place, but " + NeitherText(*run.fixed);
  }
  return u": of " + section + u", " + AppliedText(*run.fixed);
}

// A range of 4 to 4 reads "entry 4"; 4 to 7 reads "entries 4 to 7".
std::u16string RangeText(const EntryRange& range) {
  return range.first == range.last ? u"entry " + Decimal(range.first)
                                   : u"entries " + Decimal(range.first) + u" to " +
                                         Decimal(range.last);
}

// The order is fixed: binding, entries with their findings, entries not reached, remaining
// findings, what is already fixed, the lookup, and last the line that says how the run ended.
void WriteImageText(ReportSink& out, const std::u16string& database, const ImageCheck& check) {
  const DryRun& run = check.run;
  const std::u16string image = OneLine(check.image);
  // One cursor runs through the findings across both loops below, so each finding is written once.
  auto finding = check.findings.begin();
  WriteBindingText(out, database, check);
  for (const DryRunEntry& e : run.entries) {
    // Every other verdict is an error here, already applied included.
    const bool applies = e.verdict == Verdict::kWouldApply;
    const std::u16string location = Location(database, EntryLine(check.lines, e.number));
    out.Write(location + (applies ? u": note: " : u": error: ") + image + u" entry " +
              Decimal(e.number) + u": " + EntryText(run, e) + u"\n");
    // This merge relies on findings standing in the order of the entries. With findings for
    // entries 1, 1, 3 and none, entry 1 takes two, entry 2 takes none and entry 3 takes one; the
    // last has no entry, so it equals no number and stays behind.
    for (; finding != check.findings.end() && finding->entry == e.number; ++finding)
      out.Write(location + u": " + FindingText(check, *finding) + u"\n");
  }
  // The whole range gets one line, placed at its first entry.
  if (const auto range = NotReached(run)) {
    out.Write(Location(database, EntryLine(check.lines, range->first)) + u": note: " + image +
              u" " + RangeText(*range) + u": not reached\n");
  }
  // Whatever the loop above did not match ends up here, so a finding about the whole image, or
  // about an entry that was not run, is not lost.
  for (; finding != check.findings.end(); ++finding)
    out.Write(image + u": " + FindingText(check, *finding) + u"\n");
  if (const std::u16string fixed = FixedText(run); !fixed.empty())
    out.Write(Location(database, check.lines.header) + u": note: " + image + fixed + u"\n");
  if (check.lookup) WriteLookupText(out, database, check);
  // The reason goes before the ending text, so each form ends in a colon and a space; it stays
  // empty when there is none to give.
  std::u16string why;
  if (run.ImageMissing()) why = u"no such file: ";
  if (run.ImageUnreadable()) {
    why = run.unreadable_because.empty() ? u"cannot be read: "
                                         : u"cannot be read (" + OneLine(run.unreadable_because) +
                                               u"): ";
  }
  // Assigns rather than appends, so a refused copy replaces any reason set above.
  if (run.copy_refusal != CopyRefusal::kNone)
    why = RefusalText(run.copy_refusal, OneLine(run.plan.output_path)) + u": ";
  out.Write(image + (run.status == ExitStatus::kOk ? u": note: " : u": error: ") + why +
            EndingText(run) + u"\n");
}

// The key is written even without a value, so a reader finds the same members each time and tests
// for null.
void NumberOrNull(JsonWriter& json, std::u16string_view name, std::optional<uint64_t> value) {
  json.Key(name);
  if (value) {
    json.Number(*value);
  } else {
    json.Null();
  }
}

void StringOrNull(JsonWriter& json, std::u16string_view name,
                  const std::optional<std::u16string>& value) {
  json.Key(name);
  if (value) {
    json.String(*value);
  } else {
    json.Null();
  }
}

// The member `name`: the object `write` writes the members of when
// `present`, else null.
template <typename WriteMembers>
void ObjectOrNull(JsonWriter& json, std::u16string_view name, bool present,
                  const WriteMembers& write) {
  json.Key(name);
  if (!present) {
    json.Null();
    return;
  }
  json.BeginObject();
  write();
  json.EndObject();
}

std::optional<std::u16string> Sha256OrNull(const std::optional<Sha256Digest>& digest) {
  if (!digest) return std::nullopt;
  return FormatSha256(*digest);
}

// How the section's Size and SHA256 compare with the image's.
void WriteBindingJson(JsonWriter& json, const ImageCheck& check) {
  const DryRun& run = check.run;
  const BindingOutcome& b = *run.binding;
  json.StringMember(u"verdict", BindingVerdictName(b.result));
  NumberOrNull(json, u"line", BindingLine(check.lines, b));
  if (b.result == BindingResult::kInvalid) {
    json.StringMember(u"key", b.bad_key);
  } else {
    NumberOrNull(json, u"size", b.expected.size);
    StringOrNull(json, u"sha256", Sha256OrNull(b.expected.sha256));
  }
  json.StringMember(u"message", BindingText(run));
}

void WriteEntryJson(JsonWriter& json, const ImageCheck& check, const DryRunEntry& e) {
  json.BeginObject();
  json.NumberMember(u"number", e.number);
  NumberOrNull(json, u"line", EntryLine(check.lines, e.number));
  json.StringMember(u"verdict", VerdictName(e.verdict));
  if (e.verdict == Verdict::kInvalid) {
    json.StringMember(u"key", e.bad_key);
  } else {
    json.BoolMember(u"virtual", e.entry.address.kind == AddressKind::kVirtual);
    json.NumberMember(u"address", e.entry.address.value);
    NumberOrNull(json, u"offset", e.offset);
    json.StringMember(u"found", HexBytes(e.found.data(), e.found.size()));
    json.StringMember(u"old", HexBytes(e.entry.old_bytes));
    json.StringMember(u"new", HexBytes(e.entry.new_bytes));
    // A memo the run's buffer cut inside a character ends before it.
    const std::u16string_view memo = e.entry.memo;
    json.StringMember(u"memo", memo.size() == kValueBuffer - 1 ? WithoutCutHalf(memo) : memo);
    NumberOrNull(json, u"written_by", e.written_by);
    NumberOrNull(json, u"offset_as_va", e.as_virtual);
    NumberOrNull(json, u"old_occurrences", e.old_count);
  }
  json.StringMember(u"message", EntryText(check.run, e));
  json.EndObject();
}

void WriteFindingJson(JsonWriter& json, const ImageCheck& check, const ImageFinding& f) {
  json.BeginObject();
  NumberOrNull(json, u"entry", f.entry);
  NumberOrNull(json, u"line", f.entry ? EntryLine(check.lines, *f.entry) : std::nullopt);
  json.StringMember(u"code", CodeName(f.code));
  json.StringMember(u"severity", SeverityName(SeverityOf(f)));
  json.StringMember(u"message", f.message);
  if (f.code == Code::kChangesRelocated) {
    json.Key(u"relocations");
    json.BeginArray();
    for (const Relocation& r : f.relocations) {
      json.BeginObject();
      json.StringMember(u"type", RelocationTypeName(r.type));
      json.NumberMember(u"rva", r.rva);
      json.NumberMember(u"size", r.size);
      json.NumberMember(u"table_offset", r.entry_at);
      json.EndObject();
    }
    json.EndArray();
  }
  json.EndObject();
}

// The image's CheckSum as it is and as computed, and the copy's.
void WritePeJson(JsonWriter& json, const DryRun& run) {
  const bool copy = run.status == ExitStatus::kOk;
  json.BoolMember(u"signed", run.pe->Signed());
  json.NumberMember(u"checksum", run.pe->checksum);
  json.NumberMember(u"checksum_computed", run.image_checksum);
  NumberOrNull(json, u"copy_checksum",
               copy ? std::optional<uint64_t>(run.copy_checksum_stored) : std::nullopt);
  NumberOrNull(json, u"copy_checksum_computed",
               copy ? std::optional<uint64_t>(run.copy_checksum) : std::nullopt);
}

// Which of the section's New bytes the image already holds.
void WriteFixedJson(JsonWriter& json, const FixedState& fixed) {
  json.BoolMember(u"all", fixed.All());
  StringOrNull(json, u"restored",
               fixed.InPlace() ? std::optional(RestoredName(fixed.restored)) : std::nullopt);
  for (const auto& [name, numbers] :
       {std::pair{u"applied", &fixed.applied}, std::pair{u"not_applied", &fixed.not_applied}}) {
    json.Key(name);
    json.BeginArray();
    for (const EntryNumber n : *numbers) json.Number(n);
    json.EndArray();
  }
}

// Where kestrel looks the section up, and what it finds there.
void WriteLookupJson(JsonWriter& json, const Lookup& lookup) {
  json.StringMember(u"section", lookup.section);
  json.StringMember(u"database", lookup.database);
  json.BoolMember(u"beside_executable", lookup.beside_executable);
  StringOrNull(json, u"link", lookup.link);
  json.BoolMember(u"exists", lookup.exists);
  json.BoolMember(u"readable", lookup.readable);
  NumberOrNull(json, u"header_line", lookup.header_line);
  NumberOrNull(json, u"count_line", lookup.count_line);
  json.Key(u"nearest");
  json.BeginArray();
  for (const NearName& n : lookup.nearest) {
    json.BeginObject();
    json.StringMember(u"name", n.name);
    json.NumberMember(u"line", n.line);
    json.NumberMember(u"distance", n.distance);
    json.EndObject();
  }
  json.EndArray();
}

void WriteImageJson(JsonWriter& json, const ImageCheck& check) {
  const DryRun& run = check.run;
  json.BeginObject();
  json.StringMember(u"image", check.image);
  json.BoolMember(u"readable", !Unreadable(run));
  StringOrNull(json, u"section",
               run.planned ? std::optional(run.plan.parts.base) : std::nullopt);
  json.NumberMember(u"count", run.planned ? static_cast<uint64_t>(run.plan.count) : 0);
  // The image's own Size and SHA256, and how the section's compare.
  const bool hashed = run.binding && run.image_sha256;
  NumberOrNull(json, u"size", hashed ? std::optional<uint64_t>(run.image_size) : std::nullopt);
  StringOrNull(json, u"sha256", hashed ? Sha256OrNull(run.image_sha256) : std::nullopt);
  ObjectOrNull(json, u"binding", hashed, [&] { WriteBindingJson(json, check); });
  json.Key(u"entries");
  json.BeginArray();
  for (const DryRunEntry& e : run.entries) WriteEntryJson(json, check, e);
  json.EndArray();
  json.Key(u"findings");
  json.BeginArray();
  for (const ImageFinding& f : check.findings) WriteFindingJson(json, check, f);
  json.EndArray();
  ObjectOrNull(json, u"pe", run.pe.has_value(), [&] { WritePeJson(json, run); });
  const auto range = NotReached(run);
  ObjectOrNull(json, u"not_reached", range.has_value(), [&] {
    json.NumberMember(u"first", range->first);
    json.NumberMember(u"last", range->last);
  });
  ObjectOrNull(json, u"fixed", run.fixed.has_value(), [&] { WriteFixedJson(json, *run.fixed); });
  json.NumberMember(u"status", static_cast<uint64_t>(ExitCode(run.status)));
  json.StringMember(u"message", run.message);
  json.StringMember(u"report", run.report);
  ObjectOrNull(json, u"lookup", check.lookup.has_value(),
               [&] { WriteLookupJson(json, *check.lookup); });
  json.EndObject();
}

}  // namespace

ReportWriter::ReportWriter(ReportSink& out, Form form) : out_(out), form_(form) {
  // The writer exists in the JSON form alone, so the other methods test json_ to see whether to
  // write JSON.
  if (form == Form::kJson) json_.emplace(out);
}

void ReportWriter::Begin(const std::u16string& database, const std::u16string& file,
                         bool readable, const std::u16string& why_unreadable) {
  database_ = database;
  file_ = file;
  readable_ = readable;
  if (form_ == Form::kText && !readable) {
    out_.Write(OneLine(file) + u": error: cannot read the database" +
               cli::OsReason(OneLine(why_unreadable)) + u"\n");
  }
  if (!json_) return;
  json_->BeginObject();
  json_->StringMember(u"database", file);
  json_->Key(u"database_link");
  if (file != database) {
    json_->String(database);
  } else {
    json_->Null();
  }
  json_->BoolMember(u"readable", readable);
  json_->Key(u"unreadable_because");
  if (readable || why_unreadable.empty()) {
    json_->Null();
  } else {
    json_->String(why_unreadable);
  }
  json_->Key(u"findings");
  json_->BeginArray();
}

void ReportWriter::Add(const Finding& f) {
  // Counted in every form, so the exit status does not depend on how the report is written. The
  // advice form writes nothing for a database finding.
  ++counts_[static_cast<size_t>(SeverityOf(f.code))];
  ++findings_;
  if (form_ == Form::kText) {
    out_.Write(OneLine(file_) + u":" + Decimal(f.line) + u": " + SeverityName(SeverityOf(f.code)) +
               u" " + CodeName(f.code) + u": " + f.message + u"\n");
  }
  if (!json_) return;
  json_->BeginObject();
  json_->NumberMember(u"line", f.line);
  json_->StringMember(u"code", CodeName(f.code));
  json_->StringMember(u"severity", SeverityName(SeverityOf(f.code)));
  json_->StringMember(u"message", f.message);
  json_->EndObject();
}

void ReportWriter::EndDatabase(const DatabaseSize& size, bool images_follow) {
  // A check with nothing to say still says what it read.
  if (form_ == Form::kText && readable_ && findings_ == 0 && !images_follow) {
    out_.Write(OneLine(file_) + u": " + Plural(size.sections, u"section", u"sections") + u", " +
               Plural(size.entries, u"entry", u"entries") + u": no findings\n");
  }
  if (!json_) return;
  // Known only once every finding is written, so after them.
  json_->EndArray();
  json_->NumberMember(u"sections", size.sections);
  json_->NumberMember(u"entries", size.entries);
  // This array stays open for the image checks and is closed by Finish, so EndDatabase must be
  // called even when there are no images.
  json_->Key(u"images");
  json_->BeginArray();
}

void ReportWriter::Add(const ImageCheck& check) {
  for (const ImageFinding& f : check.findings) ++counts_[static_cast<size_t>(SeverityOf(f))];
  image_unreadable_ = image_unreadable_ || Unreadable(check.run);
  run_failed_ = run_failed_ || check.run.status != ExitStatus::kOk;
  switch (form_) {
    case Form::kText: WriteImageText(out_, file_, check); break;
    case Form::kJson: WriteImageJson(*json_, check); break;
    case Form::kAdvice: out_.Write(Advice(check, file_) + u"\n"); break;
  }
}

CheckExit ReportWriter::Finish() {
  CheckExit status = CheckExit::kClean;
  // The worst outcome wins: an unreadable image beside two errors gives kUnreadable. A failed run
  // gives kErrors even when no finding is an error, and notes alone leave the status at kClean.
  if (!readable_ || image_unreadable_) {
    status = CheckExit::kUnreadable;
  } else if (run_failed_ || counts_[static_cast<size_t>(Severity::kError)] > 0) {
    status = CheckExit::kErrors;
  } else if (counts_[static_cast<size_t>(Severity::kWarning)] > 0) {
    status = CheckExit::kWarnings;
  }
  if (json_) {
    // Closes the images array, then adds the totals, which are complete only now, and ends the
    // object that Begin opened.
    json_->EndArray();
    json_->NumberMember(u"errors", counts_[static_cast<size_t>(Severity::kError)]);
    json_->NumberMember(u"warnings", counts_[static_cast<size_t>(Severity::kWarning)]);
    json_->NumberMember(u"notes", counts_[static_cast<size_t>(Severity::kNote)]);
    json_->NumberMember(u"status", static_cast<uint64_t>(status));
    json_->EndObject();
    json_->Finish();
  }
  return status;
}

}  // namespace kestrel
