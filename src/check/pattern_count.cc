/*
 * Counts pattern occurrences with a rolling hash over a window of kept bytes plus the new piece.
 * Patterns of one or two bytes index a table directly; longer ones pass a shared bit filter, a
 * hash lookup and a byte compare. Feed runs one scan for each distinct length and carries the
 * window's end over to the next piece. Patterns belong in before the first Feed: one added later
 * misses occurrences that ended in bytes already fed.
 */
#include "check/pattern_count.h"

#include <algorithm>
#include <cstring>

namespace kestrel {
namespace {

constexpr uint64_t kBase = 0x100000001B3ULL;  // any odd multiplier does
constexpr unsigned kFilterBits = 22;

uint64_t Power(size_t n) {
  uint64_t p = 1;
  for (size_t i = 0; i < n; ++i) p *= kBase;
  return p;
}

// Unsigned wraparound makes this arithmetic modulo 2^64, as in Power, so the rolling step in Scan
// stays exact.
uint64_t Hash(const uint8_t* data, size_t length) {
  uint64_t h = 0;
  for (size_t i = 0; i < length; ++i) h = h * kBase + data[i] + 1;
  return h;
}

// Which filter bit a hash of a pattern of `length` bytes sets.
size_t FilterBit(uint64_t hash, size_t length) {
  // All lengths share one filter, so the length is mixed in before the top 22 bits are taken.
  return static_cast<size_t>((hash ^ (length * 0x9E3779B97F4A7C15ULL)) * 0xFF51AFD7ED558CCDULL >>
                             (64 - kFilterBits));
}

// A pattern of one or two bytes as the number that indexes its table.
size_t Value(const uint8_t* bytes, size_t length) {
  return length == 1 ? size_t{bytes[0]} : size_t{bytes[0]} | size_t{bytes[1]} << 8;
}

}  // namespace

size_t PatternCount::Add(const uint8_t* bytes, size_t length) {
  std::string pattern(reinterpret_cast<const char*>(bytes), length);
  const auto [it, added] = index_.emplace(pattern, patterns_.size());
  if (!added) return it->second;
  if (length <= 2) {
    std::vector<int32_t>& table = by_value_[length];
    if (table.empty()) table.assign(size_t{1} << (8 * length), 0);
    // Stored as index + 1, so that 0 can mean no pattern has this value.
    table[Value(bytes, length)] = static_cast<int32_t>(it->second + 1);
    by_hash_[length];  // the lengths to scan for
  } else {
    if (filter_.empty()) filter_.assign((size_t{1} << kFilterBits) / 64, 0);
    const uint64_t hash = Hash(bytes, length);
    // Different patterns with equal hashes both stay in the multimap; Scan tells them apart by
    // their bytes.
    by_hash_[length].emplace(hash, it->second);
    const size_t bit = FilterBit(hash, length);
    filter_[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  patterns_.push_back(std::move(pattern));
  matches_.emplace_back();
  return it->second;
}

void PatternCount::Feed(uint64_t offset, const uint8_t* data, size_t size) {
  if (patterns_.empty() || size == 0) return;
  // The window: what is kept of earlier pieces, then this one.
  if (tail_.empty() || tail_at_ + tail_.size() != offset) {
    // A piece that does not continue the tail starts a new window, so nothing matches across a
    // gap.
    tail_.clear();
    tail_at_ = offset;
  }
  std::string window = std::move(tail_);
  const size_t kept = window.size();
  window.append(reinterpret_cast<const char*>(data), size);
  // With 31 bytes kept and length 3, skip is 29: that start covers 29 to 31, and 31 is the first
  // new byte.
  for (const auto& [length, hashes] : by_hash_) {
    // Occurrences that end in this piece; those ending earlier were found.
    const size_t skip = kept >= length ? kept - length + 1 : 0;
    Scan(length, window, skip, tail_at_);
  }
  // A 32-byte pattern ending in the next piece needs at most 31 bytes from before it.
  const size_t keep = std::min(window.size(), kMaxLength - 1);
  tail_at_ += window.size() - keep;
  tail_ = window.substr(window.size() - keep);
}

void PatternCount::Count(size_t index, uint64_t where) {
  Matches& m = matches_[index];
  if (m.count == 0) m.first = where;
  if (m.count == 1) m.second = where;
  ++m.count;
}

void PatternCount::ScanShort(size_t length, const std::string& window, size_t skip,
                             uint64_t window_at) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(window.data());
  const int32_t* table = by_value_[length].data();
  for (size_t at = skip; at + length <= window.size(); ++at) {
    if (const int32_t entry = table[Value(bytes + at, length)])
      Count(static_cast<size_t>(entry - 1), window_at + at);
  }
}

void PatternCount::Scan(size_t length, const std::string& window, size_t skip,
                        uint64_t window_at) {
  // The first test keeps the subtraction in the second from wrapping below zero.
  if (window.size() < length || skip > window.size() - length) return;
  if (length <= 2) return ScanShort(length, window, skip, window_at);
  const auto* bytes = reinterpret_cast<const uint8_t*>(window.data());
  const auto& hashes = by_hash_.at(length);
  const uint64_t leading = Power(length - 1);
  uint64_t hash = Hash(bytes + skip, length);
  for (size_t at = skip;; ++at) {
    const size_t bit = FilterBit(hash, length);
    if (filter_[bit / 64] >> (bit % 64) & 1) {
      const auto [first, last] = hashes.equal_range(hash);
      for (auto it = first; it != last; ++it) {
        if (std::memcmp(patterns_[it->second].data(), bytes + at, length) == 0)
          Count(it->second, window_at + at);
      }
    }
    if (at + length >= window.size()) break;
    // Takes out the leading byte's term, shifts the rest up one power and adds the next byte, each
    // byte counting as its value plus one.
    hash = (hash - (bytes[at] + 1) * leading) * kBase + bytes[at + length] + 1;
  }
}

}  // namespace kestrel
