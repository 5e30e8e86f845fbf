#include "diff/relocation_choice.h"

#include "check/image_findings.h"
#include "check/text_format.h"
#include "image/relocations.h"
#include "text/text.h"

namespace kestrel {

std::optional<RelocationChoice> ReadRelocationChoice(std::u16string_view value) {
  if (value == u"keep") return RelocationChoice::kKeep;
  if (value == u"neutralize") return RelocationChoice::kNeutralize;
  return std::nullopt;
}

std::vector<std::u16string> RelocationRefusal(const DryRun& run, RelocationChoice choice) {
  if (choice == RelocationChoice::kKeep) return {};
  std::vector<std::u16string> lines;
  for (const ImageFinding& f : FindImageFindings(run)) {
    if (f.code != Code::kChangesRelocated) continue;
    if (choice == RelocationChoice::kUnset && SeverityOf(f) != Severity::kWarning) continue;
    lines.push_back(SeverityName(SeverityOf(f)) + u" " + CodeName(f.code) + u": " +
                    (f.entry ? u"entry " + Decimal(*f.entry) + u": " : u"") + f.message);
  }
  if (lines.empty()) return lines;
  if (choice == RelocationChoice::kNeutralize) {
    lines.push_back(u"--relocations=neutralize leaves bytes the loader may rewrite: nothing "
                    u"was made");
  } else {
    lines.push_back(u"the loader rewrites bytes these fixes change when it moves the image: "
                    u"give --relocations=neutralize to make the section turn those relocation "
                    u"entries into padding, or --relocations=keep where the New bytes are an "
                    u"address in this image that must move with it");
  }
  return lines;
}

std::optional<std::u16string> NeutralizeRelocations(File& original, std::string_view before,
                                                    std::string* patched) {
  RelocationTable table;
  ImageMap loaded;
  if (ReadRelocations(original, &table, &loaded) != ReadRelocationsResult::kRead ||
      !table.HasTable())
    return std::nullopt;
  std::vector<Relocation> met;
  RelocationsMet run;
  for (size_t at = 0; at < before.size(); ++at) {
    // A run of changed bytes at a time: the set met stays small.
    if (before[at] == (*patched)[at]) {
      if (!run.relocations.empty()) met.insert(met.end(), run.relocations.begin(), run.relocations.end());
      run = RelocationsMet();
      continue;
    }
    run.Add(table, loaded, at);
  }
  met.insert(met.end(), run.relocations.begin(), run.relocations.end());
  for (const Relocation& r : met) {
    const uint64_t width = r.type == kRelHighAdj ? 4 : 2;
    for (uint64_t i = 0; i < width; ++i) {
      const auto at = static_cast<size_t>(r.entry_at + i);
      if (at >= before.size() || before[at] != (*patched)[at]) {
        return u"the patched file changes the relocation table itself at " +
               FileOffsetText(r.entry_at) + u": --relocations=neutralize cannot add to that";
      }
    }
  }
  for (const Relocation& r : met) {
    const auto at = static_cast<size_t>(r.entry_at);
    (*patched)[at + 1] = static_cast<char>((*patched)[at + 1] & 0x0F);
    if (r.type == kRelHighAdj) (*patched)[at + 3] = static_cast<char>((*patched)[at + 3] & 0x0F);
  }
  return std::nullopt;
}

}  // namespace kestrel
