// SHA-256 through OpenSSL's EVP interface, which picks the CPU's SHA
// instructions where there are any.
#include <openssl/evp.h>

#include "platform/sha256.h"

namespace kestrel {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool failed = false;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  state_->failed = state_->context == nullptr ||
                   EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() = default;

bool Sha256::Update(const uint8_t* data, size_t size) {
  if (!state_->failed && size > 0)
    state_->failed = EVP_DigestUpdate(state_->context, data, size) != 1;
  return !state_->failed;
}

std::optional<Sha256Digest> Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  const bool ok = !state_->failed &&
                  EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1 &&
                  length == digest.size();
  state_->failed = true;
  if (!ok) return std::nullopt;
  return digest;
}

}  // namespace kestrel
