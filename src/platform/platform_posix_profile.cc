// The database, read once per run: mapped and read in place where it can
// be, else read into memory.
#include <cstring>
#include <string>
#include <utility>

#include "platform/platform_posix.h"
#include "platform/posix_file.h"
#include "platform/posix_mapped_file.h"
#include "platform/posix_read_file.h"
#include "text/text.h"

namespace kestrel {
namespace {

ProfileFile ReadIntoMemory(const std::string& name) {
  std::string bytes;
  if (!posix::ReadFileBytes(name, &bytes)) return ProfileFile();
  return ProfileFile::FromBytes(std::move(bytes));
}

}  // namespace

const ProfileFile& PosixSystem::Profile(const std::u16string& path) {
  // Asked for on every lookup: compared as bytes, not unit by unit.
  if (!profile_loaded_ || path.size() != profile_path_.size() ||
      std::memcmp(path.data(), profile_path_.data(), path.size() * sizeof(char16_t)) != 0) {
    profile_path_ = path;
    profile_loaded_ = true;
    profile_ = ProfileFile();
    mapping_.reset();
    if (const auto name = posix::PathBytes(path)) {
      mapping_ = posix::MappedFile::Map(*name);
      // The pages of other sections are let go as the reader passes them.
      posix::MappedFile* const mapping = mapping_.get();
      profile_ = mapping_ ? ProfileFile::FromView(mapping_->bytes(), mapping_,
                                                  [mapping](size_t begin, size_t end) {
                                                    mapping->Release(begin, end);
                                                  })
                          : ReadIntoMemory(*name);
    }
  }
  return profile_;
}

bool PosixSystem::ReadAgainIfTorn() {
  if (!mapping_ || !mapping_->Torn()) return false;
  // The file shrank while it was mapped: what the lookup found may hold
  // zeros where the file had text. The file as it is now answers instead.
  profile_ = ProfileFile();
  mapping_.reset();
  if (const auto name = posix::PathBytes(profile_path_)) profile_ = ReadIntoMemory(*name);
  return true;
}

uint32_t PosixSystem::ProfileInt(std::u16string_view section, std::u16string_view key,
                                   int32_t default_value, const std::u16string& path) {
  const std::u16string name = EscapedBytesAsCp1252(section);
  uint32_t value = kestrel::ProfileInt(Profile(path), name, key, default_value);
  if (ReadAgainIfTorn()) value = kestrel::ProfileInt(profile_, name, key, default_value);
  return value;
}

std::u16string PosixSystem::ProfileString(std::u16string_view section,
                                            std::u16string_view key,
                                            std::u16string_view default_value,
                                            size_t buffer_size,
                                            const std::u16string& path) {
  const std::u16string name = EscapedBytesAsCp1252(section);
  std::u16string value =
      kestrel::ProfileString(Profile(path), name, key, default_value, buffer_size);
  if (ReadAgainIfTorn())
    value = kestrel::ProfileString(profile_, name, key, default_value, buffer_size);
  return value;
}

}  // namespace kestrel
