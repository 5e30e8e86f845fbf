#include "platform/posix_mapped_file.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/posix_file.h"
#include "platform/posix_syscalls.h"

namespace kestrel::posix {
namespace {

// The mappings the fault handler knows; a run maps one database.
constexpr int kSlots = 4;

struct Slot {
  std::atomic<uintptr_t> begin{0}, end{0};
  std::atomic<bool> torn{false};
};
Slot g_slots[kSlots];
std::atomic<bool> g_in_use[kSlots];
uintptr_t g_page_size = 4096;
struct sigaction g_previous_bus;
std::atomic<void (*)()> g_before_fatal{nullptr};

// A read past what the file still holds raises SIGBUS. On a page of a known
// mapping, a zero page takes its place and the read goes on; any other
// SIGBUS is a fault of the program, which ends it as before.
void OnBusError(int signal_number, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot& slot : g_slots) {
    if (at < slot.begin.load() || at >= slot.end.load()) continue;
    void* page = reinterpret_cast<void*>(at & ~(g_page_size - 1));
    if (::mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      slot.torn.store(true);
      return;
    }
  }
  if (const auto last_words = g_before_fatal.load()) last_words();
  if ((g_previous_bus.sa_flags & SA_SIGINFO) && g_previous_bus.sa_sigaction) {
    g_previous_bus.sa_sigaction(signal_number, info, context);
    return;
  }
  if (g_previous_bus.sa_handler != SIG_DFL && g_previous_bus.sa_handler != SIG_IGN) {
    g_previous_bus.sa_handler(signal_number);
    return;
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void InstallOnce() {
  static const bool installed = [] {
    g_page_size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &g_previous_bus) == 0;
  }();
  (void)installed;
}

// The pages of a large file a reader comes to next, mapped in one call
// rather than a fault for each group of them; where the kernel cannot, the
// faults do it. A page the file no longer has is left to fault.
void MapAhead(void* data, size_t size, size_t at) {
  constexpr size_t kAhead = size_t{2} << 20;
  if (at >= size) return;
  ::madvise(static_cast<char*>(data) + at, std::min(kAhead, size - at), MADV_POPULATE_READ);
}

int TakeSlot(uintptr_t begin, uintptr_t end) {
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!g_in_use[i].compare_exchange_strong(expected, true)) continue;
    g_slots[i].torn.store(false);
    g_slots[i].end.store(end);
    g_slots[i].begin.store(begin);
    return i;
  }
  return -1;
}

}  // namespace

void SetBeforeFatalBusError(void (*last_words)()) { g_before_fatal.store(last_words); }

std::shared_ptr<MappedFile> MappedFile::Map(const std::string& path, struct stat* seen,
                                            std::string* why) {
  struct stat st;
  const int fd = OpenRegularFile(path.c_str(), &st, why);
  if (fd < 0) return nullptr;
  if (seen) *seen = st;
  const auto size = static_cast<size_t>(st.st_size);
  if (size == 0) {
    Os().close(fd);
    return std::shared_ptr<MappedFile>(new MappedFile(nullptr, 0, -1));
  }
  InstallOnce();
  // Populated at once: the file's pages are in the page cache after it was
  // written or read, and mapping them all in one call costs less than a
  // fault for each group of them. A large file is not: all of it would be
  // in memory at once, however little of it a reader looks at.
  const int populate = size <= kMappedWhole ? MAP_POPULATE : 0;
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | populate, fd, 0);
  if (data == MAP_FAILED) {
    Os().close(fd);
    return nullptr;
  }
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const int slot = TakeSlot(begin, begin + size);
  bool ok = slot >= 0;
  // The last, partial page becomes a copy of the file's bytes there.
  const size_t tail = size & ~static_cast<size_t>(g_page_size - 1);
  if (ok && tail < size) {
    auto* page = static_cast<char*>(data) + tail;
    ok = ::mmap(page, g_page_size, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
    size_t have = 0;
    while (ok && have < size - tail) {
      const ssize_t n = Os().pread(fd, page + have, size - tail - have,
                                static_cast<off_t>(tail + have));
      if (n < 0 && errno == EINTR) continue;
      // Already shorter than it was: read it again, as after a fault.
      if (n <= 0) {
        g_slots[slot].torn.store(true);
        break;
      }
      have += static_cast<size_t>(n);
    }
    ok = ok && ::mprotect(page, g_page_size, PROT_READ) == 0;
  }
  Os().close(fd);
  if (ok && !populate) MapAhead(data, size, 0);
  if (!ok) {
    if (slot >= 0) {
      g_slots[slot].begin.store(0);
      g_slots[slot].end.store(0);
      g_in_use[slot].store(false);
    }
    ::munmap(data, size);
    return nullptr;
  }
  return std::shared_ptr<MappedFile>(new MappedFile(data, size, slot));
}

MappedFile::~MappedFile() {
  if (slot_ < 0) return;
  g_slots[slot_].begin.store(0);
  g_slots[slot_].end.store(0);
  ::munmap(data_, size_);
  g_in_use[slot_].store(false);
}

void MappedFile::Release(size_t begin, size_t end) {
  if (size_ <= kMappedWhole) return;
  // Whole pages only, and not the last, partial page: it is a copy, which
  // would come back as zeros.
  const size_t page = g_page_size;
  const size_t from = begin & ~(page - 1);
  const size_t to = std::min(end, size_) & ~(page - 1);
  if (from < to) ::madvise(static_cast<char*>(data_) + from, to - from, MADV_DONTNEED);
  MapAhead(data_, size_, to);
}

bool MappedFile::Torn() const { return slot_ >= 0 && g_slots[slot_].torn.load(); }

}  // namespace kestrel::posix
