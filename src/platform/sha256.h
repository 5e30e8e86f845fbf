// SHA-256 from the operating system's own, well-kept implementation:
// libcrypto's EVP on POSIX systems, CNG (bcrypt.dll) on Windows. Nothing
// here hashes by hand.
#ifndef KESTREL_PLATFORM_SHA256_H_
#define KESTREL_PLATFORM_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace kestrel {

using Sha256Digest = std::array<uint8_t, 32>;

// An incremental SHA-256. Once a call fails, every later one fails too and
// Finish gives nullopt: a failure never passes for a digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool Update(const uint8_t* data, size_t size);
  // The digest of everything given; the hasher is spent afterwards.
  std::optional<Sha256Digest> Finish();

 private:
  struct State;  // the platform's hash object
  std::unique_ptr<State> state_;
};

// Bytes read per step when a whole file is hashed: large enough that the
// reads cost little beside the hash, small enough to stay in the cache.
inline constexpr size_t kSha256FileChunk = size_t{1} << 20;

// The SHA-256 of all of `file`, from its first byte to its Size(), read
// `chunk` bytes at a time. nullopt when a read comes back short or the
// platform's hash fails.
std::optional<Sha256Digest> Sha256OfFile(File& file, size_t chunk = kSha256FileChunk);

// The SHA-256 of bytes already in memory (a mapped file), hashed in place
// a chunk at a time: nothing is read or copied again.
std::optional<Sha256Digest> Sha256OfBytes(std::string_view bytes);

}  // namespace kestrel

#endif  // KESTREL_PLATFORM_SHA256_H_
