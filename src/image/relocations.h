// The base relocation table of a PE image (data directory 5): which bytes
// the loader rewrites when it cannot load the image at its ImageBase. A fix
// over such bytes is changed again at load, so the checker must know them,
// and know when it cannot tell.
#ifndef KESTREL_IMAGE_RELOCATIONS_H_
#define KESTREL_IMAGE_RELOCATIONS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_map.h"
#include "platform/platform.h"

namespace kestrel {

inline constexpr uint8_t kRelAbsolute = 0;
inline constexpr uint8_t kRelHigh = 1;
inline constexpr uint8_t kRelLow = 2;
inline constexpr uint8_t kRelHighLow = 3;
inline constexpr uint8_t kRelHighAdj = 4;
inline constexpr uint8_t kRelDir64 = 10;

// "HIGHLOW" and so on; "type 7" for a type with no meaning here.
std::u16string RelocationTypeName(uint8_t type);

// One word the loader rewrites.
struct Relocation {
  uint64_t rva = 0;       // its first byte (page + offset, which may pass 2^32)
  uint8_t size = 0;       // 2, 4 or 8
  uint8_t type = 0;
  uint64_t entry_at = 0;  // the file offset of its 16-bit entry in the table
};

// Why bytes cannot be told relocated or not.
enum class RelocationProblem {
  kTableInNoSection,    // the directory's RVA lies in no section's file bytes
  kTableNotInFile,      // the table runs past its section's bytes in the file
  kBlockTooSmall,       // a BlockSize of 0 or under 8: no next block to find
  kBlockOdd,            // a BlockSize that is no whole number of entries
  kBlockPastTable,      // a BlockSize that reaches past the directory
  kUnknownType,         // a type whose effect is not known
  kDir64InPe32,         // an 8-byte relocation in a 32-bit image
  kHighAdjWithoutParameter,  // HIGHADJ as a block's last entry
  kNoMemory,            // too large a table to hold
};
std::u16string_view RelocationProblemText(RelocationProblem problem);

// Bytes [rva_begin, rva_end), at most 8, whose relocation cannot be told,
// and the file offset `at` of the table bytes that say why.
struct UnknownRelocation {
  uint64_t rva_begin = 0;
  uint64_t rva_end = 0;
  RelocationProblem why = RelocationProblem::kUnknownType;
  uint64_t at = 0;
};

// Where the table stops being readable: nothing after `at` can be told, so
// no address of the image can be told free of relocations.
struct UnreadableRest {
  RelocationProblem why = RelocationProblem::kTableNotInFile;
  uint64_t at = 0;  // the file offset where reading stopped; 0 with kTableInNoSection
};

struct RelocationTable {
  bool pe32_plus = false;
  uint64_t image_base = 0;       // as the optional header states it, 64-bit in PE32+
  bool relocs_stripped = false;  // IMAGE_FILE_RELOCS_STRIPPED
  bool dll = false;              // IMAGE_FILE_DLL
  bool dynamic_base = false;     // IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
  uint32_t table_rva = 0;        // data directory 5
  uint32_t table_size = 0;
  std::vector<Relocation> relocations;  // by RVA
  std::vector<UnknownRelocation> unknown;  // by RVA
  std::optional<UnreadableRest> unreadable_rest;

  bool HasTable() const { return table_size != 0; }
  // The loader may place the image elsewhere than its ImageBase.
  bool Movable() const { return dynamic_base || dll; }
  // The relocations with a byte in [rva_begin, rva_end).
  std::vector<Relocation> Overlapping(uint64_t rva_begin, uint64_t rva_end) const;
  // The problems whose range meets [rva_begin, rva_end).
  std::vector<UnknownRelocation> UnknownIn(uint64_t rva_begin, uint64_t rva_end) const;
};

// What a few changed bytes of the file (an entry's) meet in a table.
struct RelocationsMet {
  std::vector<Relocation> relocations;     // each once, by RVA
  std::vector<UnknownRelocation> unknown;  // each once
  bool loaded = false;  // a byte added is one the loader maps
  bool met = false;     // a byte added meets a relocation or a doubt
  uint64_t rva_first = 0, rva_last = 0;  // of the bytes that meet one

  // Byte `offset` of the file changes; `loaded_map` is the section table
  // ReadRelocations gave.
  void Add(const RelocationTable& table, const ImageMap& loaded_map, uint64_t offset);

 private:
  bool met_any_ = false;   // a loaded byte was added
  uint64_t last_rva_ = 0;  // the last one's RVA
};

enum class ReadRelocationsResult { kRead, kNotPe };

// Reads the table of `file` in one pass over it, reading nothing outside the
// file; every malformation is kept, with the addresses it leaves in doubt,
// never skipped. `map` receives the section table where the loader finds
// it, after SizeOfOptionalHeader, based at 0: its addresses are RVAs.
ReadRelocationsResult ReadRelocations(File& file, RelocationTable* table, ImageMap* map);

}  // namespace kestrel

#endif  // KESTREL_IMAGE_RELOCATIONS_H_
