#include "fixdb/binding.h"

#include "text/numbers.h"
#include "text/text.h"

namespace kestrel {

std::optional<uint64_t> ParseBindingSize(std::u16string_view text) {
  const DigitRun digits = ScanDigits(text, 0, 10, UINT64_MAX);
  if (text.empty() || digits.end != text.size() || digits.past_limit) return std::nullopt;
  return digits.wrapped;
}

std::optional<Sha256Digest> ParseBindingSha256(std::u16string_view text) {
  Sha256Digest digest{};
  if (text.size() != 2 * digest.size()) return std::nullopt;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = DigitValue(text[2 * i], 16);
    const int low = DigitValue(text[2 * i + 1], 16);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return digest;
}

std::u16string FormatSha256(const Sha256Digest& digest) {
  return HexBytes(digest.data(), digest.size(), u"");
}

}  // namespace kestrel
