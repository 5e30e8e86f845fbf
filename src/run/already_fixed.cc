#include "run/already_fixed.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "fixdb/binding.h"
#include "fixdb/database.h"
#include "image/image_map.h"
#include "platform/sha256.h"
#include "run/written_bytes.h"

namespace kestrel {
namespace {

// `file` read with `put_back` over it, never written: hashed as a file is,
// a piece at a time, whatever its size.
class PutBack : public File {
 public:
  PutBack(File& file, const WrittenBytes& put_back) : file_(file), put_back_(put_back) {}
  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
    const size_t got = file_.ReadAt(offset, data, size);
    put_back_.Over(offset, data, got);
    return got;
  }
  bool WriteAt(uint64_t, const uint8_t*, size_t) override { return false; }
  uint64_t Size() const override { return file_.Size(); }

 private:
  File& file_;
  const WrittenBytes& put_back_;
};

}  // namespace

std::optional<FixedState> FindFixedState(ProfileSource& profile, File& file,
                                         const RunPlan& plan) {
  Binding binding;
  std::u16string bad_binding;
  if (!ReadBinding(profile, plan.database, plan.parts.base, &binding, &bad_binding))
    return std::nullopt;
  ImageMap map;
  if (LoadImageMap(file, &map) == LoadImageResult::kNoMemory) return std::nullopt;
  const uint64_t size = file.Size();
  struct Placed {
    EntryNumber number;
    std::optional<uint64_t> offset;  // none: a VA that no section holds
    size_t length;
  };
  std::vector<Placed> placed;
  // The bytes the run would leave where it writes: entries are applied in
  // order, so a later one's bytes win.
  WrittenBytes left;
  // The file's bytes before the run, where an entry's Old bytes say them:
  // the first entry to check a byte that no entry before it wrote.
  WrittenBytes original;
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
    for (size_t i = 0; i < entry.old_bytes.length && *offset < size && i < size - *offset; ++i) {
      const uint64_t at = *offset + i;
      if (!original.At(at) && !left.At(at)) original.Write(at, &entry.old_bytes.bytes[i], 1);
    }
    left.Write(*offset, replacement.bytes, replacement.length);
  }
  FixedState state;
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
  if (state.InPlace() && !binding.empty()) {
    using Restored = FixedState::Restored;
    if (binding.size && *binding.size != size) {
      state.restored = Restored::kSizeDiffers;
    } else if (binding.sha256) {
      PutBack restored(file, original);
      const std::optional<Sha256Digest> sha256 = Sha256OfFile(restored);
      if (!sha256) return std::nullopt;
      state.restored = *sha256 == *binding.sha256 ? Restored::kMatches : Restored::kSha256Differs;
    } else {
      state.restored = Restored::kMatches;
    }
  }
  return state;
}

}  // namespace kestrel
