// What the database checker reports: a stable code per kind of finding,
// its severity, and the line it is about.
#ifndef KESTREL_CHECK_FINDING_H_
#define KESTREL_CHECK_FINDING_H_

#include <cstddef>
#include <string>

namespace kestrel {

enum class Severity {
  kNote,     // worth knowing; nothing is wrong with the file
  kWarning,  // likely a mistake, but the run does what the file says
  kError,    // the run fails, or writes bytes the author cannot have meant
};

// The codes, grouped by what they are about; the numbers never change
// meaning, since scripts and the guide refer to them.
enum class Code {
  // The file's bytes.
  kByteOrderMark = 101,
  kNotUtf8 = 102,
  kUtf16NotRead = 103,
  // Sections and lines.
  kDuplicateSection = 201,
  kHeaderNotClosed = 202,
  kTextAfterHeader = 203,
  kNonAsciiSection = 204,
  kKeyOutsideSection = 205,
  kNotAKey = 206,
  kSectionWithExtension = 207,
  // Key names.
  kDuplicateKey = 301,
  kRepeatedKey = 302,
  kUnknownKey = 303,
  kBadEntryNumber = 304,
  kEntryPastCount = 305,
  // Count.
  kCountMissing = 401,
  kCountBelowOne = 402,
  kCountNotDecimal = 403,
  kCountPastLastEntry = 404,
  kEntriesMissing = 405,
  kEntriesOverlap = 406,
  // Addr.
  kAddrMissing = 501,
  kAddrTooShort = 502,
  kTagNotVirtual = 503,
  kAddrNoNumber = 504,
  kAddrCut = 505,
  // Old and New.
  kCommentInList = 601,
  kListTooLong = 602,
  kListTooManyBytes = 603,
  kNewMissing = 604,
  kOldMissing = 605,
  kOldShorterThanNew = 606,
  kEmptyNumber = 607,
  kWideNumber = 608,
  kOldEqualsNew = 609,
  // Other values.
  kCommentInValue = 701,
  kMemoCut = 702,
  // Size and SHA256, which bind a section to one file.
  kSizeInvalid = 801,
  kSha256Invalid = 802,
  kUnbound = 803,
  // The image a dry run reads, rather than the database.
  kImageSigned = 901,
  kImageChecksum = 902,
  kWritesIntegrity = 903,
  kOldRepeats = 904,
};

// Every code, in order, for tables and documentation checks.
inline constexpr Code kAllCodes[] = {
    Code::kByteOrderMark,     Code::kNotUtf8,           Code::kUtf16NotRead,
    Code::kDuplicateSection,  Code::kHeaderNotClosed,   Code::kTextAfterHeader,
    Code::kNonAsciiSection,   Code::kKeyOutsideSection, Code::kNotAKey,
    Code::kSectionWithExtension, Code::kDuplicateKey,   Code::kRepeatedKey,
    Code::kUnknownKey,        Code::kBadEntryNumber,    Code::kEntryPastCount,
    Code::kCountMissing,      Code::kCountBelowOne,     Code::kCountNotDecimal,
    Code::kCountPastLastEntry, Code::kEntriesMissing,   Code::kEntriesOverlap,
    Code::kAddrMissing,       Code::kAddrTooShort,      Code::kTagNotVirtual,
    Code::kAddrNoNumber,      Code::kAddrCut,           Code::kCommentInList,
    Code::kListTooLong,       Code::kListTooManyBytes,  Code::kNewMissing,
    Code::kOldMissing,        Code::kOldShorterThanNew, Code::kEmptyNumber,
    Code::kWideNumber,        Code::kOldEqualsNew,      Code::kCommentInValue,
    Code::kMemoCut,           Code::kSizeInvalid,       Code::kSha256Invalid,
    Code::kUnbound,           Code::kImageSigned,       Code::kImageChecksum,
    Code::kWritesIntegrity,   Code::kOldRepeats,
};

// A finding about an image in a dry run rather than about the database's
// text: the lint never gives one.
constexpr bool IsImageCode(Code code) { return static_cast<int>(code) >= 900; }

Severity SeverityOf(Code code);

// "KC101" and so on.
std::u16string CodeName(Code code);

// "error", "warning" or "note".
std::u16string SeverityName(Severity severity);

// One finding about one line of the database (counted from 1).
struct Finding {
  size_t line = 1;
  Code code = Code::kByteOrderMark;
  std::u16string message;
};

}  // namespace kestrel

#endif  // KESTREL_CHECK_FINDING_H_
