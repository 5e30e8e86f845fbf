#include "platform/posix_read_file.h"

#include <errno.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_file.h"
#include "platform/posix_syscalls.h"

namespace kestrel::posix {
namespace {

// A large buffer is asked to be backed by pages of this size: touching
// 100 MB in small pages costs more than reading the file.
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

}  // namespace

bool ReadFileBytes(const std::string& path, std::string* bytes) {
  struct stat st;
  const int fd = OpenRegularFile(path.c_str(), &st);
  if (fd < 0) return false;
  bool ok = true;
  size_t have = 0;
  // One more byte than it holds, so that a file that grew is noticed.
  bytes->reserve(static_cast<size_t>(st.st_size) + 1);
  const auto begin = reinterpret_cast<uintptr_t>(bytes->data());
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + bytes->capacity()) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  bytes->resize(static_cast<size_t>(st.st_size) + 1);
  for (;;) {
    if (have == bytes->size()) bytes->resize(bytes->size() * 2);
    const ssize_t n = Os().read(fd, bytes->data() + have, bytes->size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  Os().close(fd);
  bytes->resize(have);
  return ok;
}

}  // namespace kestrel::posix
