// Builds small PE32 images byte by byte for tests.
#ifndef KESTREL_TESTS_PE_BUILDER_H_
#define KESTREL_TESTS_PE_BUILDER_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrel::testing {

// One section record. Every field the address conversion reads is given:
// there is no default for how many bytes the file holds.
struct TestSection {
  TestSection(uint32_t virtual_size_in, uint32_t virtual_address_in,
              uint32_t size_of_raw_data_in, uint32_t pointer_to_raw_data_in,
              std::string name_in = ".sect")
      : virtual_size(virtual_size_in),
        virtual_address(virtual_address_in),
        size_of_raw_data(size_of_raw_data_in),
        pointer_to_raw_data(pointer_to_raw_data_in),
        name(std::move(name_in)) {}
  uint32_t virtual_size;
  uint32_t virtual_address;
  uint32_t size_of_raw_data;
  uint32_t pointer_to_raw_data;
  std::string name;  // up to 8 bytes
};

inline void PutLe(std::string* image, size_t at, uint64_t value, size_t width) {
  if (image->size() < at + width) image->resize(at + width, '\0');
  for (size_t i = 0; i < width; ++i)
    (*image)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An image with the DOS header, e_lfanew, NT headers and a section table;
// `declared` overrides NumberOfSections when non-negative. The file is then
// padded with zeros up to `file_size` (when larger).
inline std::string BuildPe(uint32_t image_base,
                           const std::vector<TestSection>& sections,
                           size_t file_size = 0, uint32_t e_lfanew = 0x80,
                           int declared = -1) {
  std::string image;
  PutLe(&image, 0, 0x5A4D, 2);  // "MZ"
  PutLe(&image, 60, e_lfanew, 4);
  PutLe(&image, e_lfanew, 0x00004550, 4);  // "PE\0\0"
  PutLe(&image, e_lfanew + 4, 0x014C, 2);  // i386
  PutLe(&image, e_lfanew + 6,
        declared >= 0 ? static_cast<uint32_t>(declared) : sections.size(), 2);
  PutLe(&image, e_lfanew + 20, 224, 2);    // SizeOfOptionalHeader
  PutLe(&image, e_lfanew + 24, 0x010B, 2); // PE32 magic
  PutLe(&image, e_lfanew + 52, image_base, 4);
  size_t at = e_lfanew + 248;
  for (const TestSection& s : sections) {
    PutLe(&image, at + 7, 0, 1);
    image.replace(at, std::min<size_t>(s.name.size(), 8), s.name, 0, 8);
    PutLe(&image, at + 8, s.virtual_size, 4);
    PutLe(&image, at + 12, s.virtual_address, 4);
    PutLe(&image, at + 16, s.size_of_raw_data, 4);
    PutLe(&image, at + 20, s.pointer_to_raw_data, 4);
    PutLe(&image, at + 36, 0, 4);  // the rest of the 40-byte record
    at += 40;
  }
  if (image.size() < file_size) image.resize(file_size, '\0');
  return image;
}

}  // namespace kestrel::testing

#endif  // KESTREL_TESTS_PE_BUILDER_H_
