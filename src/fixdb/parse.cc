#include "fixdb/parse.h"

#include "text/numbers.h"

namespace kestrel {
namespace {

bool IsSpace(char16_t c) {
  return c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' ||
         c == u' ' || c == u'\u00A0';
}

}  // namespace

HexScan ParseHexNumber(std::u16string_view text, size_t position) {
  size_t i = position;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i + 1 < text.size() && text[i] == u'0' &&
      (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    i += 2;
  }
  const DigitRun digits = ScanDigits(text, i, 16, UINT32_MAX);
  if (digits.end == i) return HexScan{0, position};
  auto result = static_cast<uint32_t>(digits.Saturated(UINT32_MAX));
  if (negative) result = 0u - result;
  return HexScan{result, digits.end};
}

void ForEachByteListItem(std::u16string_view text,
                         const std::function<bool(const ByteListItem&)>& fn) {
  if (text.size() > kMaxByteListLength) return;
  ByteListItem item{0, ParseHexNumber(text, 0)};
  while (fn(item) && item.scan.end < text.size()) {
    item.begin = item.scan.end + 1;
    item.scan = ParseHexNumber(text, item.begin);
  }
}

std::optional<BytePattern> ParseBytePattern(std::u16string_view text) {
  if (text.size() > kMaxByteListLength) return std::nullopt;
  BytePattern pattern;
  bool too_many = false;
  ForEachByteListItem(text, [&](const ByteListItem& item) {
    if (pattern.length == BytePattern::kCapacity) {
      too_many = true;
      return false;
    }
    pattern.bytes[pattern.length++] = static_cast<uint8_t>(item.scan.value & 0xFF);
    return true;
  });
  if (too_many) return std::nullopt;
  return pattern;
}

std::optional<FixAddress> ParseFixAddress(std::u16string_view text) {
  if (text.size() < kFixTagLength) return std::nullopt;
  FixAddress address;
  address.kind = text[0] == u'V' ? AddressKind::kVirtual : AddressKind::kFile;
  address.value = ParseHexNumber(text, kFixTagLength).value;
  return address;
}

}  // namespace kestrel
