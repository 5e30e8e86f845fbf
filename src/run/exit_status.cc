#include "run/exit_status.h"

#include "text/text.h"

namespace kestrel {

std::u16string StatusText(ExitStatus status) {
  return u"status " + Decimal(static_cast<uint64_t>(ExitCode(status)));
}

}  // namespace kestrel
