// The number and byte-list grammars and the reading of entries, on any text.
#include <cstring>

#include "../tests/fake_platform.h"
#include "fixdb/database.h"
#include "fixdb/parse.h"
#include "fuzz_util.h"
#include "text/text.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = DecodeUtf8Escaped(
      std::string_view(reinterpret_cast<const char*>(data), size));

  for (size_t i = 0; i <= std::min<size_t>(text.size(), 64); ++i) {
    const HexScan scan = ParseHexNumber(text, i);
    FUZZ_CHECK(scan.end == i || (scan.end > i && scan.end <= text.size()));
    if (scan.end == i) FUZZ_CHECK(scan.value == 0);
  }
  // A list is read whole or not at all: never cut short, never empty.
  if (const auto pattern = ParseBytePattern(text)) {
    FUZZ_CHECK(pattern->length >= 1 && pattern->length <= BytePattern::kCapacity);
    FUZZ_CHECK(text.size() <= kMaxByteListLength);
  }
  const auto address = ParseFixAddress(text);
  FUZZ_CHECK(address.has_value() == (text.size() >= 3));

  // The same bytes as a database: every entry reads or is refused cleanly.
  FakePlatform platform;
  platform.profile =
      ProfileFile::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
  for (int64_t n = 1; n <= 3; ++n) {
    FixEntry entry;
    std::u16string bad_key;
    if (ReadFixEntry(platform, u"/db", u"A12", n, &entry, &bad_key)) {
      FUZZ_CHECK(entry.number == n);
      FUZZ_CHECK(entry.old_bytes.length <= 32 && entry.new_bytes.length <= 32);
      FUZZ_CHECK(entry.memo.size() <= 127);
    } else {
      FUZZ_CHECK(!bad_key.empty());
    }
  }
  return 0;
}
