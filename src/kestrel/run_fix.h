// kestrel's program: the input path from the command line or typed at the
// prompt, then the steps of a fix run on a real copy, published only when
// every fix is verified and written.
#ifndef KESTREL_KESTREL_RUN_FIX_H_
#define KESTREL_KESTREL_RUN_FIX_H_

#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/exit_status.h"

namespace kestrel {

// `arguments` holds the program's name first. Returns the exit status; the
// report goes to the platform's console.
ExitStatus RunFix(Platform& platform, const std::vector<std::u16string>& arguments);

}  // namespace kestrel

#endif  // KESTREL_KESTREL_RUN_FIX_H_
