// Small helpers shared by the fuzz targets: splitting the input and
// stopping loudly when an invariant breaks.
#ifndef KESTREL_FUZZ_FUZZ_UTIL_H_
#define KESTREL_FUZZ_FUZZ_UTIL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__,      \
                   __LINE__, #cond);                                       \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

namespace kestrel::fuzz {

// Reads the input front to back: a length-prefixed piece, then the rest.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  uint32_t Number(size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width && !rest_.empty(); ++i) {
      value = (value << 8) | static_cast<uint8_t>(rest_.front());
      rest_.remove_prefix(1);
    }
    return value;
  }
  std::string_view Piece(size_t max) {
    const size_t n = std::min<size_t>(Number(1) % (max + 1), rest_.size());
    const std::string_view piece = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return piece;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace kestrel::fuzz

#endif  // KESTREL_FUZZ_FUZZ_UTIL_H_
