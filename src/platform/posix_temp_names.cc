#include "platform/posix_temp_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/posix_file.h"
#include "platform/posix_syscalls.h"
#include "platform/sha256.h"

namespace kestrel::posix {
namespace {

// Base32's letters: no two that a reader mixes up, and the same on a file
// system that folds case.
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";
static_assert(sizeof kLetters - 1 == 32);

bool IsLetter(char c) { return std::strchr(kLetters, c) != nullptr && c != '\0'; }

// What the mark is taken from besides the name, so that it says whose it is.
constexpr char kMarkSalt[] = "Kestrel temporary file\n";

}  // namespace

std::string TemporaryName() {
  unsigned char random[kTempRandomLength];
  if (::getrandom(random, sizeof random, 0) != sizeof random) {
    // No entropy to be had (a very early boot): the process and the clock
    // make names that differ from run to run, and O_EXCL catches the rest.
    uint64_t seed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                    static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&random));
    for (unsigned char& r : random) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      r = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string name = kTempPrefix;
  for (unsigned char r : random) name.push_back(kLetters[r % 32]);
  return name + kTempSuffix;
}

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTempNameLength || name.substr(0, kTempPrefixLength) != kTempPrefix ||
      name.substr(kTempNameLength - kTempSuffixLength) != kTempSuffix) {
    return false;
  }
  const std::string_view random = name.substr(kTempPrefixLength, kTempRandomLength);
  return std::all_of(random.begin(), random.end(), IsLetter);
}

TempMark TemporaryMark(std::string_view name) {
  Sha256 hash;
  hash.Update(reinterpret_cast<const uint8_t*>(kMarkSalt), sizeof kMarkSalt - 1);
  hash.Update(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  TempMark mark{};
  if (const auto digest = hash.Finish()) std::copy_n(digest->begin(), mark.size(), mark.begin());
  // Without a digest the mark is the salt's first bytes: still no person's.
  else std::memcpy(mark.data(), kMarkSalt, mark.size());
  return mark;
}

// Every run holds its hidden file locked for as long as it has a temporary
// name (posix_naming.h), so one whose lock can be had belongs to no live
// run. The owner and the one link keep the sweep to files a run of this
// user made: never another user's file in a shared folder, nor a second
// name of some file. The mark keeps it to files Kestrel made.
void SweepAbandoned(int dir, uid_t owner) {
  const int listing = Os().openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    Os().close(listing);
    return;
  }
  while (const struct dirent* e = ::readdir(entries)) {
    if (!IsTemporaryName(e->d_name)) continue;
    auto candidate = [owner](const struct stat& st) {
      return S_ISREG(st.st_mode) && st.st_uid == owner && st.st_nlink == 1;
    };
    // Looked at before it is opened: opening a device can do things.
    const auto seen = Entry(dir, e->d_name);
    if (!seen || !candidate(*seen)) continue;
    Fd fd(Os().openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      0));
    if (fd.get() < 0) continue;
    struct stat held;
    if (Os().fstat(fd.get(), &held) != 0 || !candidate(held) ||
        Os().flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    const auto named = Entry(dir, e->d_name);
    TempMark head{};
    if (named && IdentityOf(*named) == IdentityOf(held) &&
        ReadFully(fd.get(), head.data(), head.size(), 0) == head.size() &&
        head == TemporaryMark(e->d_name)) {
      Os().unlinkat(dir, e->d_name, 0);
    }
  }
  ::closedir(entries);
}

}  // namespace kestrel::posix
