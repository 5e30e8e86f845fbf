// What a person who has just seen kestrel refuse a file should do next, in
// one line: for the Windows drop script's status line and for anyone who
// runs kestrel-check --advice. The lines before it (the report) say why at
// length; this says it plainly.
#ifndef KESTREL_CHECK_ADVICE_H_
#define KESTREL_CHECK_ADVICE_H_

#include <string>

#include "check/report.h"

namespace kestrel {

// For the dry run of one image: how kestrel would end, in plain words, and
// what to do about it.
std::u16string Advice(const ImageCheck& check);

}  // namespace kestrel

#endif  // KESTREL_CHECK_ADVICE_H_
