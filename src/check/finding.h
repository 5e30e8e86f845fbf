// What the database checker reports: a stable code per kind of finding,
// its severity, and the line it is about.
#ifndef KESTREL_CHECK_FINDING_H_
#define KESTREL_CHECK_FINDING_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel {

enum class Severity {
  kNote,     // worth knowing; nothing is wrong with the file
  kWarning,  // likely a mistake, but the run does what the file says
  kError,    // the run fails, or writes bytes the author cannot have meant
};

// Every finding code: its name, number, severity and title, in one table
// from which the enum and kFindingCodes are both made, and against which
// the guide's table of codes is checked. Numbers are grouped by what they
// are about (1xx the file's bytes, 2xx sections and lines, 3xx key names,
// 4xx Count and entries, 5xx Addr, 6xx Old and New, 7xx other values, 8xx
// the binding, 9xx the image a dry run reads) and never change meaning:
// scripts and the guide refer to them.
#define KESTREL_FINDING_CODES(X)                                                             \
  X(kByteOrderMark, 101, kWarning, u"a UTF-8 byte-order mark")                               \
  X(kNotUtf8, 102, kWarning, u"a byte that is not UTF-8")                                    \
  X(kUtf16NotRead, 103, kError, u"UTF-16 a run does not read as UTF-16")                     \
  X(kDuplicateSection, 201, kError, u"a section repeated")                                   \
  X(kHeaderNotClosed, 202, kWarning, u"a header without ]")                                  \
  X(kTextAfterHeader, 203, kWarning, u"text after a header")                                 \
  X(kNonAsciiSection, 204, kWarning, u"a section name that is not ASCII")                    \
  X(kKeyOutsideSection, 205, kWarning, u"a key before any section")                          \
  X(kNotAKey, 206, kWarning, u"a line that is no key")                                       \
  X(kSectionWithExtension, 207, kWarning, u"a section named with .exe")                      \
  X(kDuplicateKey, 301, kError, u"a key repeated with another value")                        \
  X(kRepeatedKey, 302, kWarning, u"a key repeated")                                          \
  X(kUnknownKey, 303, kWarning, u"a key no run reads")                                       \
  X(kBadEntryNumber, 304, kWarning, u"an entry numbered with a leading zero")                \
  X(kEntryPastCount, 305, kError, u"an entry past Count")                                    \
  X(kCountMissing, 401, kError, u"no Count")                                                 \
  X(kCountBelowOne, 402, kError, u"Count below 1")                                           \
  X(kCountNotDecimal, 403, kWarning, u"Count not decimal")                                   \
  X(kCountPastLastEntry, 404, kError, u"Count past the last entry")                          \
  X(kEntriesMissing, 405, kError, u"entries missing")                                        \
  X(kEntriesOverlap, 406, kWarning, u"entries that overlap")                                 \
  X(kAddrMissing, 501, kError, u"no Addr")                                                   \
  X(kAddrTooShort, 502, kError, u"an Addr too short")                                        \
  X(kTagNotVirtual, 503, kWarning, u"a tag that looks virtual and is not")                   \
  X(kAddrNoNumber, 504, kError, u"an Addr without a number")                                 \
  X(kAddrCut, 505, kWarning, u"an Addr cut")                                                 \
  X(kCommentInList, 601, kError, u"a comment in a byte list")                                \
  X(kListTooLong, 602, kError, u"a byte list over 95 characters")                            \
  X(kListTooManyBytes, 603, kError, u"a byte list over 32 bytes")                            \
  X(kNewMissing, 604, kError, u"no New")                                                     \
  X(kOldMissing, 605, kWarning, u"no Old")                                                   \
  X(kOldShorterThanNew, 606, kWarning, u"Old shorter than New")                              \
  X(kEmptyNumber, 607, kWarning, u"an empty number")                                         \
  X(kWideNumber, 608, kWarning, u"a number wider than a byte")                               \
  X(kOldEqualsNew, 609, kWarning, u"New equal to Old")                                       \
  X(kCommentInValue, 701, kWarning, u"a comment in a value")                                 \
  X(kMemoCut, 702, kWarning, u"a Memo cut")                                                  \
  X(kSizeInvalid, 801, kError, u"a Size that cannot be read")                                \
  X(kSha256Invalid, 802, kError, u"a SHA256 that cannot be read")                            \
  X(kUnbound, 803, kNote, u"a section bound to no file")                                     \
  X(kImageSigned, 901, kWarning, u"a signed image")                                          \
  X(kImageChecksum, 902, kNote, u"a CheckSum the fixes make stale")                          \
  X(kWritesIntegrity, 903, kWarning, u"an entry writing into the CheckSum or signature")     \
  X(kOldRepeats, 904, kNote, u"Old bytes found elsewhere")                                   \
  X(kChangesRelocated, 905, kWarning, u"an entry changing bytes the loader relocates")

enum class Code {
#define KESTREL_CODE_ENUM(name, number, severity, title) name = number,
  KESTREL_FINDING_CODES(KESTREL_CODE_ENUM)
#undef KESTREL_CODE_ENUM
};

struct FindingCodeInfo {
  Code code;
  Severity severity;
  std::u16string_view title;  // as the guide's table of codes names it
};

// Every code, in order.
inline constexpr FindingCodeInfo kFindingCodes[] = {
#define KESTREL_CODE_INFO(name, number, severity, title) \
  {Code::name, Severity::severity, title},
    KESTREL_FINDING_CODES(KESTREL_CODE_INFO)
#undef KESTREL_CODE_INFO
};

// A finding about an image in a dry run rather than about the database's
// text: the lint never gives one.
constexpr bool IsImageCode(Code code) { return static_cast<int>(code) >= 900; }

constexpr const FindingCodeInfo& InfoOf(Code code) {
  for (const FindingCodeInfo& info : kFindingCodes)
    if (info.code == code) return info;
  return kFindingCodes[0];  // never reached: every code is in the table
}

constexpr Severity SeverityOf(Code code) { return InfoOf(code).severity; }

// "KC101" and so on.
std::u16string CodeName(Code code);

// "error", "warning" or "note".
std::u16string SeverityName(Severity severity);

// One finding about one line of the database (counted from 1).
struct Finding {
  size_t line = 1;
  Code code = Code::kByteOrderMark;
  std::u16string message;
  // The finding in a few plain words, for the one-line advice, where the
  // message is written for the database's author; empty where it serves.
  std::u16string brief;
};

}  // namespace kestrel

#endif  // KESTREL_CHECK_FINDING_H_
