#include "check/image_findings.h"

#include <optional>
#include <utility>

#include "check/text_format.h"
#include "text/text.h"

namespace kestrel {
namespace {

std::u16string Times(uint64_t n) { return Plural(n, u"time", u"times"); }

std::u16string At(uint64_t offset, uint64_t size) {
  return FileOffsetText(offset) + u", " + Plural(size, u"byte", u"bytes");
}

// What of the CheckSum and the signature an entry changes: bytes it writes
// again as they are (an entry widened over the CheckSum to be found once)
// leave both valid.
std::u16string IntegrityChanged(const PeIntegrity& pe, const DryRunEntry& e) {
  std::u16string changed;
  const BytePattern& bytes = e.entry.new_bytes;
  for (const IntegrityPart& part : IntegrityParts(pe)) {
    bool changes = false;
    // The scan stops at the first changed byte inside the part, since one is enough to name it. An
    // entry at 0xD6 writing 01 02 03 over zeros reaches 0xD8 at i = 2, the first byte of a
    // CheckSum field there.
    for (size_t i = 0; i < bytes.length && !changes; ++i) {
      const uint64_t at = *e.offset + i;
      // A byte with no counterpart in `found` counts as changed. The test against part.begin has
      // to precede the subtraction, which would wrap for an offset below it; comparing the
      // distance with the size also avoids the sum of begin and size, which could overflow.
      changes = !(i < e.found.size() && e.found[i] == bytes.bytes[i]) && at >= part.begin &&
                at - part.begin < part.size;
    }
    if (!changes) continue;
    changed += (changed.empty() ? u"" : u", and ") + std::u16string(part.Name()) + u" at " +
               At(part.begin, part.size);
  }
  return changed;
}

std::u16string ChecksumState(uint32_t stored, uint32_t computed) {
  if (stored == 0) return u"0 (not set)";
  if (stored == computed) return Hex(stored, 8) + u" (valid)";
  return Hex(stored, 8) + u" (stale: the bytes give " + Hex(computed, 8) + u")";
}

// Said only when these fixes are what makes a valid CheckSum stale: a
// CheckSum that is not set, or stale already, is the image's own matter,
// and a note on every image would teach people to skip the checker's.
std::optional<std::u16string> ChecksumMadeStale(const DryRun& run) {
  // Needs run.pe to be set; FindImageFindings tests it before the call.
  const PeIntegrity& pe = *run.pe;
  if (run.status != ExitStatus::kOk || pe.checksum == 0 || pe.checksum != run.image_checksum ||
      run.copy_checksum_stored == 0 || run.copy_checksum_stored == run.copy_checksum) {
    return std::nullopt;
  }
  return u"the PE CheckSum is " + ChecksumState(pe.checksum, run.image_checksum) +
         u"; in the copy it is " + ChecksumState(run.copy_checksum_stored, run.copy_checksum) +
         u": these fixes make it stale, and kestrel writes only the database's bytes";
}

std::u16string Va(const RelocationTable& t, uint64_t rva) {
  return Hex(t.image_base + rva, t.pe32_plus ? 16 : 8);
}

// Why the loader rewrites relocated bytes of this image, or may, and the
// severity that earns: a note for an image it always loads at its base.
std::pair<std::u16string, Severity> WhyRelocated(const RelocationTable& t) {
  const std::u16string base = Va(t, 0);
  if (t.relocs_stripped) {
    return {u"the image says RELOCS_STRIPPED yet has a relocation table, so whether the loader "
            u"moves it and adds the load offset to them cannot be told",
            Severity::kWarning};
  }
  if (t.dynamic_base) {
    return {u"the image has DYNAMIC_BASE, so when it is not loaded at " + base +
                u" the loader adds the load offset to them",
            Severity::kWarning};
  }
  if (t.dll) {
    return {u"the image is a DLL, so when another module holds " + base +
                u" the loader moves it and adds the load offset to them",
            Severity::kWarning};
  }
  return {u"the image has no DYNAMIC_BASE and is no DLL, so the loader keeps it at " + base +
              u" and leaves them as they are; only a move of the image would change them",
          Severity::kNote};
}

std::u16string RelocationsText(const RelocationsMet& c) {
  std::u16string text;
  const Relocation* last = nullptr;
  for (const Relocation& r : c.relocations) {
    // Entries that repeat one word are named once.
    if (last && last->rva == r.rva && last->type == r.type) continue;
    last = &r;
    text += (text.empty() ? u"" : u", ") + RelocationTypeName(r.type) + u" at RVA " +
            Hex(r.rva, 8);
  }
  return text;
}

std::u16string DoubtText(const UnknownRelocation& u) {
  return std::u16string(RelocationProblemText(u.why)) + u" (" + FileOffsetText(u.at) + u")";
}

void AddRelocationFindings(const DryRun& run, const RelocatedChange& change,
                           std::vector<ImageFinding>* findings) {
  const RelocationsMet& c = change.met;
  const RelocationTable& t = *run.relocations;
  auto [why, severity] = WhyRelocated(t);
  const std::u16string bytes = EntryKeyName(EntryKey::kNew, change.number) + u" changes bytes at VA " +
                               Va(t, c.rva_first) + u".." + Va(t, c.rva_last);
  if (!c.relocations.empty()) {
    ImageFinding f{Code::kChangesRelocated, change.number,
                   bytes + u" that the loader relocates (" + RelocationsText(c) + u"): " + why};
    f.severity = severity;
    f.relocations = c.relocations;
    findings->push_back(std::move(f));
  } else {
    std::u16string doubts;
    for (const UnknownRelocation& u : c.unknown)
      doubts += (doubts.empty() ? u"" : u"; ") + DoubtText(u);
    ImageFinding f{Code::kChangesRelocated, change.number,
                   bytes + u" whose relocation cannot be told: " + doubts};
    f.severity = severity;
    findings->push_back(std::move(f));
  }
}

// A table that cannot be read to its end leaves every changed byte in doubt.
std::optional<ImageFinding> RestInDoubt(const DryRun& run) {
  if (!run.relocations || !run.relocations->unreadable_rest || !run.changes_mapped)
    return std::nullopt;
  const RelocationTable& t = *run.relocations;
  const UnreadableRest& rest = *t.unreadable_rest;
  std::u16string where = rest.why == RelocationProblem::kTableInNoSection
                             ? u"data directory 5 gives RVA " + Hex(t.table_rva, 8)
                             : FileOffsetText(rest.at);
  ImageFinding f{Code::kChangesRelocated, std::nullopt,
                 u"whether the loader relocates the bytes these fixes change cannot be told: " +
                     std::u16string(RelocationProblemText(rest.why)) + u" (" + where +
                     u"), and nothing of the table after it can be read"};
  f.severity = WhyRelocated(t).second;
  return f;
}

}  // namespace

std::vector<ImageFinding> FindImageFindings(const DryRun& run) {
  std::vector<ImageFinding> findings;
  auto relocated = run.relocated.begin();
  for (const DryRunEntry& e : run.entries) {
    for (; relocated != run.relocated.end() && relocated->number == e.number; ++relocated)
      AddRelocationFindings(run, *relocated, &findings);
    const std::u16string old_key = EntryKeyName(EntryKey::kOld, e.number);
    const std::u16string old_shown = old_key + u" (" + HexBytes(e.entry.old_bytes) + u")";
    if (e.verdict == Verdict::kWouldApply && run.pe && e.entry.new_bytes.length > 0) {
      const std::u16string parts = IntegrityChanged(*run.pe, e);
      if (!parts.empty()) {
        findings.push_back({Code::kWritesIntegrity, e.number,
                            EntryKeyName(EntryKey::kNew, e.number) + u" at " +
                                At(*e.offset, e.entry.new_bytes.length) + u" changes " +
                                parts});
      }
    }
    if (!e.old_count || !e.old_elsewhere) continue;
    if (e.verdict == Verdict::kWouldApply) {
      findings.push_back({Code::kOldRepeats, e.number,
                          old_shown + u" occurs " + Times(*e.old_count) +
                              u" in the image, also at file offset " + Hex(*e.old_elsewhere, 8) +
                              u": a shifted address would match too"});
    } else if (e.verdict == Verdict::kMismatch) {
      findings.push_back({Code::kOldRepeats, e.number,
                          old_shown + u" is not at file offset " + Hex(*e.offset, 8) +
                              u" but occurs " + Times(*e.old_count) +
                              u" in the image, first at file offset " +
                              Hex(*e.old_elsewhere, 8) + u": is the address shifted?"});
    }
  }
  if (auto doubt = RestInDoubt(run)) findings.push_back(std::move(*doubt));
  if (run.pe && run.pe->Signed()) {
    findings.push_back({Code::kImageSigned, std::nullopt,
                        u"the image is signed (a certificate table at " +
                            At(run.pe->certificate_offset, run.pe->certificate_size) +
                            u"): the copy's Authenticode signature will not verify"});
  }
  if (run.pe) {
    if (auto stale = ChecksumMadeStale(run))
      findings.push_back({Code::kImageChecksum, std::nullopt, std::move(*stale)});
  }
  return findings;
}

}  // namespace kestrel
