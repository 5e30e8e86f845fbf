/*
 * Gives a finding's code and severity the text they are shown by.
 */
#include "check/finding.h"

#include <string>

#include "text/text.h"

namespace kestrel {

std::u16string CodeName(Code code) {
  return u"KC" + Decimal(static_cast<uint64_t>(code));
}

std::u16string SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kError: return u"error";
    case Severity::kWarning: return u"warning";
    case Severity::kNote: return u"note";
  }
  // Reached only by a value outside the enum.
  return u"error";
}

}  // namespace kestrel
