// The passes over a new version's earlier file, the same on every system:
// only how the held file is read is the platform's.
#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "platform/sha256.h"

namespace kestrel {

bool NewVersion::Pass(const std::function<bool(uint64_t at, std::string_view piece)>& take) {
  if (!earlier_size_) return true;
  const uint64_t size = *earlier_size_;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size, kEarlierPiece)));
  Sha256 hash;
  for (uint64_t at = 0; at < size;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
    size_t got = 0;
    if (!ReadHeld(at, piece.data(), want, &got, &read_error_)) return false;
    if (!hash.Update(piece.data(), got)) {
      read_error_ = u"its SHA-256 could not be made";
      return false;
    }
    const bool go_on =
        got == 0 || take(at, std::string_view(reinterpret_cast<const char*>(piece.data()), got));
    // Cut short since it was begun: no pass can be the version read now.
    if (got < want) {
      changed_ = true;
      return true;
    }
    if (!go_on) return true;
    at += got;
  }
  const std::optional<Sha256Digest> digest = hash.Finish();
  if (!digest) {
    read_error_ = u"its SHA-256 could not be made";
    return false;
  }
  if (!read_) {
    read_ = *digest;
  } else if (*read_ != *digest) {
    changed_ = true;
  }
  return true;
}

bool NewVersion::ReadEarlier(const std::function<void(std::string_view piece)>& take) {
  return Pass([&take](uint64_t, std::string_view piece) {
    take(piece);
    return true;
  });
}

NewVersion::Written NewVersion::WriteSplice(uint64_t cut, uint64_t resume,
                                            std::string_view inserted) {
  bool wrote = true, put_in = false;
  auto put = [this, &wrote](uint64_t to, std::string_view bytes) {
    if (wrote && !bytes.empty())
      wrote = WriteAt(to, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  // In the order the new version holds them, so that it is written front
  // to back.
  const bool read = Pass([&](uint64_t at, std::string_view piece) {
    const uint64_t end = at + piece.size();
    if (at < cut) put(at, piece.substr(0, static_cast<size_t>(std::min(end, cut) - at)));
    if (!put_in && end >= cut) {
      put(cut, inserted);
      put_in = true;
    }
    if (end > resume) {
      const uint64_t from = std::max(at, resume);
      put(from - resume + cut + inserted.size(), piece.substr(static_cast<size_t>(from - at)));
    }
    return wrote;
  });
  if (!read) return Written::kReadFailed;
  if (!put_in) put(cut, inserted);
  return wrote ? Written::kDone : Written::kWriteFailed;
}

const std::array<uint8_t, 32>* NewVersion::VersionRead() {
  if (!read_ && !Pass([](uint64_t, std::string_view) { return true; })) return nullptr;
  return read_ ? &*read_ : nullptr;
}

}  // namespace kestrel
