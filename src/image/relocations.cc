#include "image/relocations.h"

#include <algorithm>
#include <memory>
#include <new>

#include "text/text.h"

namespace kestrel {
namespace {

constexpr size_t kBaseRelocDirectory = 5;  // IMAGE_DIRECTORY_ENTRY_BASERELOC
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint16_t kDynamicBase = 0x0040;
constexpr size_t kOptionalDllCharacteristics = 70;  // the same in PE32 and PE32+
constexpr size_t kBlockHeader = 8;                  // PageRVA, BlockSize
// The widest word a relocation rewrites (DIR64): what an entry of a type
// with no known width may cover.
constexpr uint64_t kWidest = 8;

// How many bytes a known relocation type rewrites; 0 for padding.
uint8_t WidthOf(uint8_t type) {
  switch (type) {
    case kRelHigh:
    case kRelLow:
    case kRelHighAdj: return 2;
    case kRelHighLow: return 4;
    case kRelDir64: return 8;
    default: return 0;
  }
}

bool ReadExactly(File& file, uint64_t offset, uint8_t* data, size_t size) {
  return file.ReadAt(offset, data, size) == size;
}

// Reads the blocks of `bytes` (the table's first `backed` bytes, of
// `declared`), found at file offset `at`.
void ReadBlocks(const uint8_t* bytes, uint64_t backed, uint64_t declared, uint64_t at,
                RelocationTable* table) {
  uint64_t pos = 0;
  auto stop = [&](RelocationProblem why) { table->unreadable_rest = UnreadableRest{why, at + pos}; };
  auto doubt = [&](uint64_t rva, RelocationProblem why, uint64_t entry_at) {
    table->unknown.push_back({rva, rva + kWidest, why, entry_at});
  };
  while (pos < declared) {
    if (declared - pos < kBlockHeader) return stop(RelocationProblem::kBlockPastTable);
    if (backed - pos < kBlockHeader) return stop(RelocationProblem::kTableNotInFile);
    const uint64_t page = LoadLe(bytes + pos, 4);
    const uint32_t block_size = LoadLe(bytes + pos + 4, 4);
    // The loader steps by BlockSize: one that is too small, odd or too long
    // leaves where the next block starts unknown.
    if (block_size < kBlockHeader) return stop(RelocationProblem::kBlockTooSmall);
    if (block_size % 2 != 0) return stop(RelocationProblem::kBlockOdd);
    if (block_size > declared - pos) return stop(RelocationProblem::kBlockPastTable);
    if (block_size > backed - pos) return stop(RelocationProblem::kTableNotInFile);
    const uint64_t end = pos + block_size;
    for (uint64_t e = pos + kBlockHeader; e < end; e += 2) {
      const uint32_t entry = LoadLe(bytes + e, 2);
      const auto type = static_cast<uint8_t>(entry >> 12);
      const uint64_t rva = page + (entry & 0xFFF);
      if (type == kRelAbsolute) continue;
      if (type == kRelDir64 && !table->pe32_plus) {
        doubt(rva, RelocationProblem::kDir64InPe32, at + e);
        continue;
      }
      const uint8_t width = WidthOf(type);
      if (width == 0) {
        doubt(rva, RelocationProblem::kUnknownType, at + e);
        continue;
      }
      if (type == kRelHighAdj) {
        // Its next entry is the low half it rounds with, not a relocation.
        if (e + 2 >= end) {
          doubt(rva, RelocationProblem::kHighAdjWithoutParameter, at + e);
          continue;
        }
        table->relocations.push_back({rva, width, type, at + e});
        e += 2;
        continue;
      }
      table->relocations.push_back({rva, width, type, at + e});
    }
    pos = end;
  }
}

}  // namespace

std::u16string RelocationTypeName(uint8_t type) {
  switch (type) {
    case kRelAbsolute: return u"ABSOLUTE";
    case kRelHigh: return u"HIGH";
    case kRelLow: return u"LOW";
    case kRelHighLow: return u"HIGHLOW";
    case kRelHighAdj: return u"HIGHADJ";
    case kRelDir64: return u"DIR64";
    default: return u"type " + Decimal(type);
  }
}

std::u16string_view RelocationProblemText(RelocationProblem problem) {
  switch (problem) {
    case RelocationProblem::kTableInNoSection:
      return u"the relocation table's RVA lies in no section's bytes in the file";
    case RelocationProblem::kTableNotInFile:
      return u"the relocation table runs past its section's bytes in the file";
    case RelocationProblem::kBlockTooSmall: return u"a relocation block's BlockSize is below 8";
    case RelocationProblem::kBlockOdd: return u"a relocation block's BlockSize is odd";
    case RelocationProblem::kBlockPastTable:
      return u"a relocation block reaches past the end of the table";
    case RelocationProblem::kUnknownType: return u"a relocation entry has a type of unknown effect";
    case RelocationProblem::kDir64InPe32: return u"a DIR64 relocation entry is in a 32-bit image";
    case RelocationProblem::kHighAdjWithoutParameter:
      return u"a HIGHADJ relocation entry ends its block without its parameter";
    case RelocationProblem::kNoMemory:
      return u"the relocation table is too large to hold in memory";
  }
  return {};
}

std::vector<Relocation> RelocationTable::Overlapping(uint64_t rva_begin, uint64_t rva_end) const {
  std::vector<Relocation> found;
  const uint64_t from = rva_begin >= kWidest ? rva_begin - kWidest + 1 : 0;
  auto it = std::lower_bound(relocations.begin(), relocations.end(), from,
                             [](const Relocation& r, uint64_t rva) { return r.rva < rva; });
  for (; it != relocations.end() && it->rva < rva_end; ++it)
    if (it->rva + it->size > rva_begin) found.push_back(*it);
  return found;
}

std::vector<UnknownRelocation> RelocationTable::UnknownIn(uint64_t rva_begin,
                                                          uint64_t rva_end) const {
  std::vector<UnknownRelocation> found;
  const uint64_t from = rva_begin >= kWidest ? rva_begin - kWidest + 1 : 0;
  auto it = std::lower_bound(unknown.begin(), unknown.end(), from,
                             [](const UnknownRelocation& u, uint64_t rva) {
                               return u.rva_begin < rva;
                             });
  for (; it != unknown.end() && it->rva_begin < rva_end; ++it)
    if (it->rva_end > rva_begin) found.push_back(*it);
  return found;
}

void RelocationsMet::Add(const RelocationTable& table, const ImageMap& loaded_map,
                         uint64_t offset) {
  const FileOffsetLookup where = LookUpFileOffset(loaded_map, offset);
  if (!where.section) return;  // the loader never maps it
  loaded = true;
  const uint64_t rva = where.va;  // the map is based at 0
  bool here = false;
  // Bytes come in RVA order: a word that met the last byte met is in
  // already, so each is found once without a search of those kept.
  const bool in_order = met_any_ && rva > last_rva_;
  for (const Relocation& r : table.Overlapping(rva, rva + 1)) {
    here = true;
    if (in_order ? r.rva > last_rva_
                 : std::none_of(relocations.begin(), relocations.end(),
                                [&](const Relocation& seen) { return seen.entry_at == r.entry_at; })) {
      relocations.insert(std::upper_bound(relocations.begin(), relocations.end(), r,
                                          [](const Relocation& a, const Relocation& b) {
                                            return a.rva < b.rva;
                                          }),
                         r);
    }
  }
  for (const UnknownRelocation& u : table.UnknownIn(rva, rva + 1)) {
    here = true;
    if (std::none_of(unknown.begin(), unknown.end(),
                     [&](const UnknownRelocation& seen) { return seen.at == u.at; }))
      unknown.push_back(u);
  }
  met_any_ = true;
  last_rva_ = rva;
  if (!here) return;
  rva_first = met ? std::min(rva_first, rva) : rva;
  rva_last = met ? std::max(rva_last, rva) : rva;
  met = true;
}

ReadRelocationsResult ReadRelocations(File& file, RelocationTable* table, ImageMap* sections) {
  *table = RelocationTable();
  *sections = ImageMap();
  uint8_t dos[kDosHeaderSize];
  if (!ReadExactly(file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
    return ReadRelocationsResult::kNotPe;
  const auto e_lfanew = static_cast<int32_t>(LoadLe(dos + kDosLfanewOffset, 4));
  if (e_lfanew < 0) return ReadRelocationsResult::kNotPe;
  const auto nt = static_cast<uint64_t>(e_lfanew);
  uint8_t head[kNtOptionalHeader + 2];
  if (!ReadExactly(file, nt, head, sizeof head) || LoadLe(head, 4) != 0x00004550)  // "PE\0\0"
    return ReadRelocationsResult::kNotPe;
  const uint32_t characteristics = LoadLe(head + kNtCharacteristics, 2);
  table->relocs_stripped = (characteristics & kRelocsStripped) != 0;
  table->dll = (characteristics & kFileDll) != 0;
  const uint32_t magic = LoadLe(head + kNtOptionalHeader, 2);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return ReadRelocationsResult::kNotPe;
  table->pe32_plus = magic == kPe32PlusMagic;

  // The optional header as far as the file and SizeOfOptionalHeader hold it;
  // what neither holds reads as zero, as a missing directory.
  const size_t optional_size = LoadLe(head + kNtSizeOfOptionalHeader, 2);
  // Based at 0, so that its addresses are RVAs. Out of memory for it, no
  // section is found, and the table is in doubt as lying in none.
  LoadSectionTable(file, nt + kNtOptionalHeader + optional_size, 0,
                   static_cast<uint16_t>(LoadLe(head + kNtNumberOfSections, 2)), sections);
  const ImageMap& map = *sections;
  uint8_t optional[kPe32PlusDirectories + (kBaseRelocDirectory + 1) * kDataDirectorySize] = {};
  const size_t wanted = std::min(optional_size, sizeof optional);
  const size_t got = file.ReadAt(nt + kNtOptionalHeader, optional, wanted);
  table->image_base = table->pe32_plus ? (uint64_t{LoadLe(optional + 28, 4)} << 32) |
                                             LoadLe(optional + 24, 4)
                                       : LoadLe(optional + 28, 4);
  table->dynamic_base = (LoadLe(optional + kOptionalDllCharacteristics, 2) & kDynamicBase) != 0;
  const size_t rva_count = LoadLe(optional + (table->pe32_plus ? kPe32PlusRvaCount : kPe32RvaCount), 4);
  const size_t entry = (table->pe32_plus ? kPe32PlusDirectories : kPe32Directories) +
                       kBaseRelocDirectory * kDataDirectorySize;
  if (rva_count <= kBaseRelocDirectory || got < entry + kDataDirectorySize) return ReadRelocationsResult::kRead;
  table->table_rva = LoadLe(optional + entry, 4);
  table->table_size = LoadLe(optional + entry + 4, 4);
  if (table->table_size == 0) return ReadRelocationsResult::kRead;

  // The table must lie in one section's file bytes; where it leaves them,
  // what follows cannot be read.
  const VirtualAddressLookup where = LookUpVirtualAddress(map, table->table_rva);
  if (!where.offset) {
    table->unreadable_rest = UnreadableRest{RelocationProblem::kTableInNoSection, 0};
    return ReadRelocationsResult::kRead;
  }
  const SectionHeader& s = *where.section;
  const uint32_t into = table->table_rva - s.VirtualAddress();
  const uint64_t file_size = file.Size();
  uint64_t backed = std::min<uint64_t>({table->table_size, s.SizeOfRawData() - into,
                                        uint64_t{s.VirtualSize()} - into});
  backed = std::min(backed, *where.offset < file_size ? file_size - *where.offset : 0);
  // Out of memory, what could not be read is in doubt, never dropped.
  const std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[backed]);
  if (!bytes) {
    table->unreadable_rest = UnreadableRest{RelocationProblem::kNoMemory, *where.offset};
    return ReadRelocationsResult::kRead;
  }
  backed = file.ReadAt(*where.offset, bytes.get(), static_cast<size_t>(backed));
  try {
    ReadBlocks(bytes.get(), backed, table->table_size, *where.offset, table);
  } catch (const std::bad_alloc&) {
    table->unreadable_rest = UnreadableRest{RelocationProblem::kNoMemory, *where.offset};
  }
  // Blocks may come in any order; the lookups want RVA order.
  std::stable_sort(table->relocations.begin(), table->relocations.end(),
                   [](const auto& a, const auto& b) { return a.rva < b.rva; });
  std::stable_sort(table->unknown.begin(), table->unknown.end(),
                   [](const auto& a, const auto& b) { return a.rva_begin < b.rva_begin; });
  return ReadRelocationsResult::kRead;
}

}  // namespace kestrel
