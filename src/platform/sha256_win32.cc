// SHA-256 through CNG, the hash Windows itself provides (bcrypt.dll).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "platform/sha256.h"

namespace kestrel {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool failed = false;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

namespace {
bool Succeeded(NTSTATUS status) { return status >= 0; }
}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // The hash object's memory is left to CNG (Windows 7 and later).
  state_->failed =
      !Succeeded(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM,
                                             nullptr, 0)) ||
      !Succeeded(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

bool Sha256::Update(const uint8_t* data, size_t size) {
  // CNG takes at most a ULONG of bytes per call.
  while (!state_->failed && size > 0) {
    const ULONG step = static_cast<ULONG>(
        std::min<size_t>(size, std::numeric_limits<ULONG>::max()));
    state_->failed = !Succeeded(
        BCryptHashData(state_->hash, const_cast<PUCHAR>(data), step, 0));
    data += step;
    size -= step;
  }
  return !state_->failed;
}

std::optional<Sha256Digest> Sha256::Finish() {
  Sha256Digest digest{};
  const bool ok = !state_->failed &&
                  Succeeded(BCryptFinishHash(state_->hash, digest.data(),
                                             static_cast<ULONG>(digest.size()), 0));
  state_->failed = true;
  if (!ok) return std::nullopt;
  return digest;
}

}  // namespace kestrel
