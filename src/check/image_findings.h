// What a dry run shows about the image itself beyond each entry's verdict:
// the signature and CheckSum that a patched copy no longer matches, entries
// that write into them, and Old bytes that prove little because they occur
// elsewhere too.
#ifndef KESTREL_CHECK_IMAGE_FINDINGS_H_
#define KESTREL_CHECK_IMAGE_FINDINGS_H_

#include <optional>
#include <string>
#include <vector>

#include "check/dry_run.h"
#include "check/finding.h"

namespace kestrel {

struct ImageFinding {
  Code code = Code::kImageChecksum;
  std::optional<EntryNumber> entry;  // the entry it is about, if any
  std::u16string message;
};

// In report order: each entry's findings after it, in entry order, then
// those about the whole image.
std::vector<ImageFinding> FindImageFindings(const DryRun& run);

}  // namespace kestrel

#endif  // KESTREL_CHECK_IMAGE_FINDINGS_H_
