// What a dry run shows about the image itself beyond each entry's verdict:
// the signature and CheckSum that a patched copy no longer matches, entries
// that write into them, and Old bytes that prove little because they occur
// elsewhere too.
#ifndef KESTREL_CHECK_IMAGE_FINDINGS_H_
#define KESTREL_CHECK_IMAGE_FINDINGS_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/dry_run.h"
#include "check/finding.h"

namespace kestrel {

struct ImageFinding {
  ImageFinding() = default;
  ImageFinding(Code code_in, std::optional<EntryNumber> entry_in, std::u16string message_in)
      : code(code_in), entry(entry_in), message(std::move(message_in)) {}
  Code code = Code::kImageChecksum;
  std::optional<EntryNumber> entry;  // the entry it is about, if any
  std::u16string message;
  // Below the code's own, where what it warns of cannot happen to this
  // image (relocated bytes of an image the loader never moves).
  std::optional<Severity> severity;
  // The relocation entries the changed bytes meet.
  std::vector<Relocation> relocations;
};

// The finding's severity: its code's, unless lowered.
inline Severity SeverityOf(const ImageFinding& f) { return f.severity.value_or(SeverityOf(f.code)); }

// In report order: each entry's findings after it, in entry order, then
// those about the whole image.
std::vector<ImageFinding> FindImageFindings(const DryRun& run);

}  // namespace kestrel

#endif  // KESTREL_CHECK_IMAGE_FINDINGS_H_
