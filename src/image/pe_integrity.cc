#include "image/pe_integrity.h"

#include <vector>

#include "image/pe.h"

namespace kestrel {
namespace {

// `size` bytes at `offset`, or false when the file does not hold them all.
bool ReadExactly(File& file, uint64_t offset, uint8_t* data, size_t size) {
  return file.ReadAt(offset, data, size) == size;
}

}  // namespace

std::optional<PeIntegrity> ReadPeIntegrity(File& file) {
  uint8_t dos[kDosHeaderSize];
  if (!ReadExactly(file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
    return std::nullopt;
  const auto e_lfanew = static_cast<int32_t>(LoadLe(dos + kDosLfanewOffset, 4));
  if (e_lfanew < 0) return std::nullopt;
  const auto nt = static_cast<uint64_t>(e_lfanew);
  uint8_t head[kNtOptionalHeader + 2];
  if (!ReadExactly(file, nt, head, sizeof head) || LoadLe(head, 4) != 0x00004550)  // "PE\0\0"
    return std::nullopt;
  const size_t optional_size = LoadLe(head + kNtSizeOfOptionalHeader, 2);
  if (optional_size < kOptionalCheckSum + kCheckSumSize) return std::nullopt;
  const uint64_t optional = nt + kNtOptionalHeader;
  std::vector<uint8_t> header(optional_size);
  const size_t got = file.ReadAt(optional, header.data(), header.size());
  if (got < kOptionalCheckSum + kCheckSumSize) return std::nullopt;

  PeIntegrity pe;
  pe.checksum_at = optional + kOptionalCheckSum;
  pe.checksum = LoadLe(header.data() + kOptionalCheckSum, 4);
  const uint32_t magic = LoadLe(header.data(), 2);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return pe;
  const size_t rva_count_at = magic == kPe32Magic ? kPe32RvaCount : kPe32PlusRvaCount;
  const size_t entry_at = (magic == kPe32Magic ? kPe32Directories : kPe32PlusDirectories) +
                          kSecurityDirectory * kDataDirectorySize;
  // The entry exists when the header says so and holds it.
  if (got < entry_at + kDataDirectorySize || LoadLe(header.data() + rva_count_at, 4) <= kSecurityDirectory)
    return pe;
  pe.certificate_entry_at = optional + entry_at;
  pe.certificate_offset = LoadLe(header.data() + entry_at, 4);
  pe.certificate_size = LoadLe(header.data() + entry_at + 4, 4);
  return pe;
}

std::u16string_view IntegrityPart::Name() const {
  switch (kind) {
    case Kind::kCheckSum: return u"the PE CheckSum field";
    case Kind::kCertificateEntry: return u"the certificate table entry (data directory 4)";
    case Kind::kCertificateTable: return u"the certificate table that signs the image";
  }
  return {};
}

std::vector<IntegrityPart> IntegrityParts(const PeIntegrity& pe) {
  using Kind = IntegrityPart::Kind;
  std::vector<IntegrityPart> parts = {{Kind::kCheckSum, pe.checksum_at, kCheckSumSize}};
  if (pe.certificate_entry_at)
    parts.push_back({Kind::kCertificateEntry, *pe.certificate_entry_at, kDataDirectorySize});
  if (pe.certificate_size > 0)
    parts.push_back({Kind::kCertificateTable, pe.certificate_offset, pe.certificate_size});
  return parts;
}

uint64_t PeChecksum::Weight(uint64_t offset) const {
  if (offset >= skip_ && offset - skip_ < kCheckSumSize) return 0;
  return (offset & 1) ? 0x100 : 1;
}

void PeChecksum::Add(uint64_t offset, const uint8_t* data, size_t size) {
  const bool touches_field = offset < skip_ + kCheckSumSize && skip_ < offset + size;
  size_t i = 0;
  if (offset & 1 && size > 0) {
    sum_ += uint64_t{data[0]} * Weight(offset);
    i = 1;
  }
  if (!touches_field) {
    // Whole words, low byte first.
    for (; i + 1 < size; i += 2) sum_ += uint32_t{data[i]} | uint32_t{data[i + 1]} << 8;
  }
  for (; i < size; ++i) sum_ += uint64_t{data[i]} * Weight(offset + i);
}

void PeChecksum::Change(uint64_t offset, uint8_t before, uint8_t after) {
  // Exact in modular arithmetic: the true sum never goes below zero.
  sum_ += uint64_t{after} * Weight(offset);
  sum_ -= uint64_t{before} * Weight(offset);
}

uint32_t PeChecksum::Value(uint64_t file_size) const {
  uint64_t folded = sum_;
  while (folded > 0xFFFF) folded = (folded & 0xFFFF) + (folded >> 16);
  return static_cast<uint32_t>(folded + file_size);
}

uint32_t ComputePeChecksum(File& file, uint64_t checksum_at) {
  PeChecksum checksum(checksum_at);
  std::vector<uint8_t> piece(size_t{1} << 20);
  const uint64_t size = file.Size();
  for (uint64_t at = 0; at < size;) {
    const size_t got = file.ReadAt(at, piece.data(), piece.size());
    if (got == 0) break;
    checksum.Add(at, piece.data(), got);
    at += got;
  }
  return checksum.Value(size);
}

}  // namespace kestrel
