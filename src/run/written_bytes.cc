/*
 * Splits each write into 64-byte pages and marks the bytes written in a bit mask.
 */
#include "run/written_bytes.h"

#include <algorithm>
#include <cstring>

namespace kestrel {

void WrittenBytes::Write(uint64_t offset, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size;) {
    const uint64_t at = offset + i;
    Page& page = pages_[at / kPage];
    const auto first = static_cast<size_t>(at % kPage);
    const size_t n = std::min(size - i, static_cast<size_t>(kPage) - first);
    std::memcpy(page.bytes + first, data + i, n);
    // A full page is a separate case because shifting by 64 is undefined. Three bytes at 62 set
    // bits 62 and 63, then bit 0 of the next page.
    page.written |= (n == kPage ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << first;
    i += n;
  }
}

void WrittenBytes::Over(uint64_t offset, uint8_t* data, size_t size) const {
  ForEach(offset, offset + size,
          [&](uint64_t at, uint8_t byte) { data[static_cast<size_t>(at - offset)] = byte; });
}

}  // namespace kestrel
