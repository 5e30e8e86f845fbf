// The parsed form of one numbered fix.
#ifndef KESTREL_FIXDB_FIX_ENTRY_H_
#define KESTREL_FIXDB_FIX_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "fixdb/keys.h"

namespace kestrel {

// Up to 32 bytes; storage never grows past that.
struct BytePattern {
  static constexpr size_t kCapacity = 32;
  uint8_t bytes[kCapacity] = {};
  size_t length = 0;
};

enum class AddressKind { kVirtual, kFile };

struct FixAddress {
  AddressKind kind = AddressKind::kFile;
  uint32_t value = 0;
};

struct FixEntry {
  EntryNumber number = 0;
  FixAddress address;
  BytePattern old_bytes;
  BytePattern new_bytes;
  std::u16string memo;
};

}  // namespace kestrel

#endif  // KESTREL_FIXDB_FIX_ENTRY_H_
