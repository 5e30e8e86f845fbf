#include "live_heap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

// Each block carries its size in front, on the alignment new promises.
constexpr size_t kFront = alignof(std::max_align_t);

void* Take(size_t size) {
  void* block = std::malloc(size + kFront);
  if (!block) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const size_t live = g_live += size;
  for (size_t peak = g_peak; live > peak && !g_peak.compare_exchange_weak(peak, live);) {
  }
  return static_cast<char*>(block) + kFront;
}

void Give(void* p) noexcept {
  if (!p) return;
  void* block = static_cast<char*>(p) - kFront;
  g_live -= *static_cast<size_t*>(block);
  std::free(block);
}

}  // namespace

// Every form that a sanitizer's runtime would otherwise supply on its own,
// so that no block is given back to another form than it came from.
void* operator new(size_t size) { return Take(size); }
void* operator new[](size_t size) { return Take(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Take(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, size_t) noexcept { Give(p); }
void operator delete[](void* p, size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }

namespace kestrel::testing {

HeapPeak::HeapPeak() : base_(g_live) { g_peak = base_; }

size_t HeapPeak::Grown() const { return g_peak - base_; }

}  // namespace kestrel::testing
