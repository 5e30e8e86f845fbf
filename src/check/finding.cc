#include "check/finding.h"

#include <string>

#include "text/text.h"

namespace kestrel {

Severity SeverityOf(Code code) {
  switch (code) {
    case Code::kDuplicateSection:
    case Code::kDuplicateKey:
    case Code::kCountMissing:
    case Code::kCountBelowOne:
    case Code::kCountPastLastEntry:
    case Code::kEntriesMissing:
    case Code::kAddrMissing:
    case Code::kAddrTooShort:
    case Code::kAddrNoNumber:
    case Code::kCommentInList:
    case Code::kListTooLong:
    case Code::kListTooManyBytes:
    case Code::kNewMissing:
    case Code::kUtf16NotRead:
    case Code::kEntryPastCount:  // a fix dropped without a word
    case Code::kSizeInvalid:
    case Code::kSha256Invalid:
      return Severity::kError;
    case Code::kByteOrderMark:
    case Code::kNotUtf8:
    case Code::kHeaderNotClosed:
    case Code::kTextAfterHeader:
    case Code::kNonAsciiSection:
    case Code::kKeyOutsideSection:
    case Code::kNotAKey:
    case Code::kRepeatedKey:
    case Code::kUnknownKey:
    case Code::kBadEntryNumber:
    case Code::kCountNotDecimal:
    case Code::kTagNotVirtual:
    case Code::kAddrCut:
    case Code::kOldMissing:
    case Code::kOldShorterThanNew:
    case Code::kEmptyNumber:
    case Code::kWideNumber:
    case Code::kCommentInValue:
    case Code::kMemoCut:
    case Code::kSectionWithExtension:
    case Code::kEntriesOverlap:
    case Code::kOldEqualsNew:
    case Code::kImageSigned:
    case Code::kWritesIntegrity:
      return Severity::kWarning;
    case Code::kImageChecksum:
    case Code::kOldRepeats:
    case Code::kUnbound:
      return Severity::kNote;
  }
  return Severity::kError;
}

std::u16string CodeName(Code code) {
  return u"KC" + Decimal(static_cast<uint64_t>(code));
}

std::u16string SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kError: return u"error";
    case Severity::kWarning: return u"warning";
    case Severity::kNote: return u"note";
  }
  return u"error";
}

}  // namespace kestrel
