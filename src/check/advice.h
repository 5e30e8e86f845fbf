// What a person who has just seen kestrel refuse a file should do next, in
// one line: for the Windows drop script's status line and for anyone who
// runs kestrel-check --advice. The lines before it (the report) say why at
// length; this says it plainly.
#ifndef KESTREL_CHECK_ADVICE_H_
#define KESTREL_CHECK_ADVICE_H_

#include <string>

#include "check/report.h"

namespace kestrel {

// For the check of one image: first an error of the database in its
// section (named by its line in `database`, the file people edit), then a
// mix-up of files, then how kestrel would end, in plain words, and what to
// do about it.
std::u16string Advice(const ImageCheck& check, const std::u16string& database);

}  // namespace kestrel

#endif  // KESTREL_CHECK_ADVICE_H_
