#include "run/already_fixed.h"

#include <algorithm>
#include <cstring>

#include "fixdb/database.h"
#include "image/image_map.h"
#include "run/written_bytes.h"

namespace kestrel {

std::optional<FixedState> FindFixedState(ProfileSource& profile, File& file,
                                         const RunPlan& plan) {
  ImageMap map;
  if (LoadImageMap(file, &map) == LoadImageResult::kNoMemory) return std::nullopt;
  struct Placed {
    EntryNumber number;
    std::optional<uint64_t> offset;  // none: a VA that no section holds
    size_t length;
  };
  std::vector<Placed> placed;
  // The bytes the run would leave where it writes: entries are applied in
  // order, so a later one's bytes win.
  WrittenBytes left;
  const auto count = static_cast<EntryNumber>(std::max<int32_t>(plan.count, 0));
  for (EntryNumber n = 1; n <= count; ++n) {
    FixEntry entry;
    std::u16string bad_key;
    if (!ReadFixEntry(profile, plan.database, plan.parts.base, n, &entry, &bad_key))
      return std::nullopt;
    std::optional<uint64_t> offset = entry.address.value;
    if (entry.address.kind == AddressKind::kVirtual)
      offset = LookUpVirtualAddress(map, entry.address.value).offset;
    const BytePattern& replacement = entry.new_bytes;
    const bool changes = replacement.length > entry.old_bytes.length ||
                         std::memcmp(replacement.bytes, entry.old_bytes.bytes,
                                     replacement.length) != 0;
    if (changes) placed.push_back({n, offset, replacement.length});
    if (!offset) continue;
    left.Write(*offset, replacement.bytes, replacement.length);
  }
  FixedState state;
  const uint64_t size = file.Size();
  for (const Placed& p : placed) {
    bool in_place = p.offset && p.length > 0 && *p.offset < size && size - *p.offset >= p.length;
    if (in_place) {
      uint8_t found[BytePattern::kCapacity], expected[BytePattern::kCapacity];
      left.Over(*p.offset, expected, p.length);
      in_place = file.ReadAt(*p.offset, found, p.length) == p.length &&
                 std::memcmp(found, expected, p.length) == 0;
    }
    (in_place ? state.applied : state.not_applied).push_back(p.number);
  }
  return state;
}

}  // namespace kestrel
