// The PE/COFF records read from an image, at their on-disk sizes. Fields
// are decoded from little-endian bytes, never by overlaying a struct.
#ifndef KESTREL_IMAGE_PE_H_
#define KESTREL_IMAGE_PE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel {

inline constexpr size_t kDosHeaderSize = 64;       // IMAGE_DOS_HEADER
inline constexpr size_t kDosLfanewOffset = 60;     // e_lfanew
inline constexpr size_t kNtHeadersSize = 248;      // IMAGE_NT_HEADERS32
inline constexpr size_t kNtNumberOfSections = 6;   // FileHeader.NumberOfSections
inline constexpr size_t kNtImageBase = 52;         // OptionalHeader.ImageBase
inline constexpr size_t kSectionHeaderSize = 40;   // IMAGE_SECTION_HEADER
inline constexpr size_t kNtCharacteristics = 22;   // FileHeader.Characteristics
inline constexpr size_t kNtOptionalHeader = 24;    // IMAGE_NT_HEADERS.OptionalHeader
inline constexpr size_t kNtSizeOfOptionalHeader = 20;
inline constexpr size_t kDataDirectorySize = 8;    // VirtualAddress, Size

// The optional header's two forms, and where each keeps NumberOfRvaAndSizes
// and the data directories.
inline constexpr uint16_t kPe32Magic = 0x10B;
inline constexpr uint16_t kPe32PlusMagic = 0x20B;
inline constexpr size_t kPe32RvaCount = 92, kPe32Directories = 96;
inline constexpr size_t kPe32PlusRvaCount = 108, kPe32PlusDirectories = 112;

// The little-endian number of `width` (1 to 4) bytes at `p`: how every
// field of an image is read.
inline uint32_t LoadLe(const uint8_t* p, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | p[i];
  return value;
}

// One IMAGE_SECTION_HEADER as stored in the file, with the fields the
// address conversion and its explanations use.
struct SectionHeader {
  uint8_t raw[kSectionHeaderSize];
  // The 8-byte name up to its first NUL, as bytes (UTF-8 by convention).
  std::string Name() const {
    size_t length = 0;
    while (length < 8 && raw[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(raw), length);
  }
  uint32_t VirtualSize() const { return Le32(8); }
  uint32_t VirtualAddress() const { return Le32(12); }
  // How many of the section's bytes the file holds; the rest of VirtualSize
  // is zero-filled by the loader and exists nowhere in the file.
  uint32_t SizeOfRawData() const { return Le32(16); }
  uint32_t PointerToRawData() const { return Le32(20); }

  uint32_t Le32(size_t at) const { return LoadLe(raw + at, 4); }
};
static_assert(sizeof(SectionHeader) == kSectionHeaderSize);

}  // namespace kestrel

#endif  // KESTREL_IMAGE_PE_H_
