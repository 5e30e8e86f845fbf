#include "platform/sha256.h"

#include <algorithm>
#include <vector>

namespace kestrel {

std::optional<Sha256Digest> Sha256OfFile(File& file, size_t chunk_size) {
  if (const Sha256Digest* known = file.KnownSha256()) return *known;
  const uint64_t size = file.Size();
  std::vector<uint8_t> chunk(
      static_cast<size_t>(std::min<uint64_t>(size, std::max<size_t>(chunk_size, 1))));
  Sha256 hash;
  for (uint64_t at = 0; at < size;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at));
    const size_t got = file.ReadAt(at, chunk.data(), want);
    if (got != want || !hash.Update(chunk.data(), got)) return std::nullopt;
    at += got;
  }
  return hash.Finish();
}

std::optional<Sha256Digest> Sha256OfBytes(std::string_view bytes) {
  Sha256 hash;
  for (size_t at = 0; at < bytes.size(); at += kSha256FileChunk) {
    const size_t n = std::min(kSha256FileChunk, bytes.size() - at);
    if (!hash.Update(reinterpret_cast<const uint8_t*>(bytes.data() + at), n)) return std::nullopt;
  }
  return hash.Finish();
}

}  // namespace kestrel
