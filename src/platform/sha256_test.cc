#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "../../tests/fake_platform.h"

namespace kestrel {
namespace {

std::string HexOf(const std::optional<Sha256Digest>& digest) {
  if (!digest) return "(none)";
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : *digest) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

// FIPS 180-2's examples, and a file of several default chunks whose digest
// sha256sum gives.
std::vector<Vector> Vectors() {
  std::string pattern(3 * kSha256FileChunk + 1, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % 251);
  return {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"three chunks and a byte", pattern,
       "fc66cb381d8de4396b685896bfef3b1811ca920b052873bea5227a354fd64f37"},
  };
}

TEST(Sha256, KnownVectors) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    Sha256 whole;
    ASSERT_TRUE(whole.Update(reinterpret_cast<const uint8_t*>(v.message.data()),
                             v.message.size()));
    EXPECT_EQ(HexOf(whole.Finish()), v.digest);

    std::string bytes = v.message;
    MemoryFile file(&bytes);
    EXPECT_EQ(HexOf(Sha256OfFile(file)), v.digest);
    // Chunks that end inside a block, on a block's edge, and one byte long.
    for (size_t chunk : {size_t{1} << 12, size_t{64}, size_t{63}}) {
      if (bytes.size() / chunk > 100000) continue;
      EXPECT_EQ(HexOf(Sha256OfFile(file, chunk)), v.digest) << "chunk " << chunk;
    }
  }
}

// A file that says it is longer than what can be read of it: its digest is
// never given for the bytes that were there.
class ShortFile : public MemoryFile {
 public:
  using MemoryFile::MemoryFile;
  uint64_t Size() const override { return MemoryFile::Size() + 1; }
};

TEST(Sha256, ShortReadGivesNoDigest) {
  for (size_t length : {size_t{0}, size_t{3}, 2 * kSha256FileChunk}) {
    std::string bytes(length, 'x');
    ShortFile file(&bytes);
    EXPECT_EQ(Sha256OfFile(file), std::nullopt) << length;
  }
}

TEST(Sha256, SpentAfterFinish) {
  Sha256 hash;
  EXPECT_TRUE(hash.Finish().has_value());
  EXPECT_FALSE(hash.Update(reinterpret_cast<const uint8_t*>("a"), 1));
  EXPECT_EQ(hash.Finish(), std::nullopt);
}

}  // namespace
}  // namespace kestrel
