/*
 * Walks a path one component at a time, as the kernel would, and tells whether the walk passes
 * through or ends at a given entry, links included. A link's target is pushed onto the same stack
 * as the components still to come, so it is walked before them. Entries are compared by spelling,
 * and a walk that cannot go on answers false.
 */
#include "publish/posix_path_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/posix_file.h"
#include "platform/posix_syscalls.h"

namespace kestrel::posix {
namespace {

// As many links as the kernel follows in one path before it says ELOOP.
constexpr int kMaxLinks = 40;

}  // namespace

bool ResolvesThrough(const std::string& path, const std::string& entry) {
  std::string current = "/";
  if (path.empty() || path[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return false;
    current = cwd;
    ::free(cwd);
  }
  // Components still to walk, the next one last.
  std::vector<std::string> pending;
  auto push_components = [&pending](const std::string& p) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= p.size()) {
      const size_t slash = p.find('/', at);
      const size_t end = slash == std::string::npos ? p.size() : slash;
      if (end > at) parts.push_back(p.substr(at, end - at));
      at = end + 1;
    }
    // Reversed, so that back() is the next component: "a/b" is stored as b, a.
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  push_components(path);
  for (int links = 0; !pending.empty();) {
    const std::string name = pending.back();
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      // "/a/b" becomes "/a"; "/a" and "/" both become "/", as the minimum of 1 keeps the root.
      current.resize(std::max<size_t>(current.rfind('/'), 1));
      continue;
    }
    const std::string next = Join(current, name);
    // Compared before the entry is examined, so it matches even if nothing exists there.
    if (next == entry) return true;
    struct stat st;
    if (Os().fstatat(AT_FDCWD, next.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(st.st_mode)) {
      current = next;
      continue;
    }
    if (++links > kMaxLinks) return false;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    // readlink cuts a long target without an error, so a full buffer counts as a failure.
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
    target.resize(static_cast<size_t>(n));
    // A relative target goes on from `current`, still the link's own directory.
    if (target[0] == '/') current.resize(1);  // the root, where every path starts
    push_components(target);
  }
  return false;
}

}  // namespace kestrel::posix
