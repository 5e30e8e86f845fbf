#include "publish/temp_name.h"

#include <algorithm>
#include <cstring>

#include "platform/sha256.h"

namespace kestrel {
namespace {

// Base32's letters: no two that a reader mixes up, and the same on a file
// system that folds case.
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";
static_assert(sizeof kLetters - 1 == 32);

// The digest's key: the proof says whose the name is, not only that it is
// well formed.
constexpr char kProofKey[] = "Kestrel temporary file\n";

bool IsLetter(char c) { return c != '\0' && std::strchr(kLetters, c) != nullptr; }

// The proof of a name's random letters.
std::optional<std::string> ProofOf(std::string_view letters) {
  Sha256 hash;
  hash.Update(reinterpret_cast<const uint8_t*>(kProofKey), sizeof kProofKey - 1);
  hash.Update(reinterpret_cast<const uint8_t*>(letters.data()), letters.size());
  const auto digest = hash.Finish();
  if (!digest) return std::nullopt;
  std::string proof;
  for (size_t i = 0; i < kTempProofLength; ++i) proof.push_back(kLetters[(*digest)[i] % 32]);
  return proof;
}

}  // namespace

std::optional<std::string> TemporaryNameFrom(const TempRandom& random) {
  std::string letters;
  for (uint8_t r : random) letters.push_back(kLetters[r % 32]);
  const auto proof = ProofOf(letters);
  if (!proof) return std::nullopt;
  return kTempPrefix + letters + *proof + kTempSuffix;
}

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTempNameLength || !name.starts_with(kTempPrefix) ||
      !name.ends_with(kTempSuffix)) {
    return false;
  }
  const std::string_view letters = name.substr(kTempPrefixLength, kTempRandomLength);
  if (!std::all_of(letters.begin(), letters.end(), IsLetter)) return false;
  const auto proof = ProofOf(letters);
  return proof && name.substr(kTempPrefixLength + kTempRandomLength, kTempProofLength) == *proof;
}

}  // namespace kestrel
