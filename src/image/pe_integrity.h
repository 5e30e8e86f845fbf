// What tells whether a PE image is intact: the CheckSum of its optional
// header and the certificate table that carries an Authenticode signature.
// A fix never means to change either; a patched copy changes what both
// cover.
#ifndef KESTREL_IMAGE_PE_INTEGRITY_H_
#define KESTREL_IMAGE_PE_INTEGRITY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "image/pe.h"
#include "platform/platform.h"

namespace kestrel {

inline constexpr size_t kOptionalCheckSum = 64;    // the same in PE32 and PE32+
inline constexpr size_t kCheckSumSize = 4;
inline constexpr size_t kSecurityDirectory = 4;    // IMAGE_DIRECTORY_ENTRY_SECURITY

struct PeIntegrity {
  uint64_t checksum_at = 0;  // file offset of OptionalHeader.CheckSum
  uint32_t checksum = 0;     // as stored
  // The file offset of data directory 4 (8 bytes), when the optional header
  // has one.
  std::optional<uint64_t> certificate_entry_at;
  // Its VirtualAddress, which for this one directory is a file offset, and
  // its Size.
  uint32_t certificate_offset = 0;
  uint32_t certificate_size = 0;

  bool Signed() const { return certificate_offset != 0 || certificate_size != 0; }
};

// The bytes of an image that tell whether it is intact; a fix that changes
// one of them leaves a stale CheckSum or a broken signature.
struct IntegrityPart {
  enum class Kind { kCheckSum, kCertificateEntry, kCertificateTable };
  Kind kind;
  uint64_t begin = 0;
  uint64_t size = 0;
  // "the PE CheckSum field" and so on.
  std::u16string_view Name() const;
};
// The parts `pe` has: the CheckSum field always, the certificate table
// entry and the table where the header has them.
std::vector<IntegrityPart> IntegrityParts(const PeIntegrity& pe);

// nullopt when `file` is no PE image: no "MZ", no "PE\0\0" at e_lfanew, or
// an optional header too short to hold CheckSum.
std::optional<PeIntegrity> ReadPeIntegrity(File& file);

// The CheckSum an image's bytes call for, as the loader and imagehlp's
// MapFileAndCheckSum compute it: the file's 16-bit little-endian words (a
// last odd byte padded with a zero) summed with end-around carry, the four
// bytes of the CheckSum field left out, then the file's length added.
//
// Bytes are added in pieces, in any order, each once; a byte of a copy that
// differs from the file can be exchanged afterwards, so that a patched copy
// costs no second reading.
class PeChecksum {
 public:
  explicit PeChecksum(uint64_t checksum_at) : skip_(checksum_at) {}
  void Add(uint64_t offset, const uint8_t* data, size_t size);
  // Byte `offset`, added as `before`, is `after` instead.
  void Change(uint64_t offset, uint8_t before, uint8_t after);
  uint32_t Value(uint64_t file_size) const;

 private:
  uint64_t Weight(uint64_t offset) const;
  uint64_t skip_;
  // The exact sum of the words; folded only at the end, which gives what
  // folding after every word gives.
  uint64_t sum_ = 0;
};

// The CheckSum `file` calls for, reading it whole in pieces.
uint32_t ComputePeChecksum(File& file, uint64_t checksum_at);

}  // namespace kestrel

#endif  // KESTREL_IMAGE_PE_INTEGRITY_H_
