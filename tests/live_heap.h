// What the test program holds on the heap: its operator new and delete are
// replaced (live_heap.cc, linked into one test program) so that a test can
// tell how much memory some work keeps while it runs, counted in bytes
// asked for, not timed and not read from the system.
#ifndef KESTREL_TESTS_LIVE_HEAP_H_
#define KESTREL_TESTS_LIVE_HEAP_H_

#include <cstddef>

namespace kestrel::testing {

// The most bytes held at once since the last call, above what was held at
// that call.
class HeapPeak {
 public:
  HeapPeak();
  size_t Grown() const;

 private:
  size_t base_;
};

}  // namespace kestrel::testing

#endif  // KESTREL_TESTS_LIVE_HEAP_H_
