// A section is shown only once it has been read back as a run reads a
// database, linted, and dry-run on the original by the checker, with a
// result equal to the patched file byte for byte.
#ifndef KESTREL_DIFF_VERIFY_H_
#define KESTREL_DIFF_VERIFY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/dry_run.h"
#include "check/finding.h"
#include "platform/platform.h"
#include "profile/profile.h"
#include "run/written_bytes.h"

namespace kestrel {

// The database a run would read, held in memory. A section is looked up as
// the Linux platform looks it up: bytes of a file name that are not UTF-8
// as the database reads the same bytes (on Windows a name has none).
class TextProfile : public ProfileSource {
 public:
  explicit TextProfile(ProfileFile file) : file_(std::move(file)) {}
  uint32_t ProfileInt(std::u16string_view section, std::u16string_view key,
                      int32_t default_value, const std::u16string&) override;
  std::u16string ProfileString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view default_value, size_t buffer_size,
                               const std::u16string&) override;

 private:
  ProfileFile file_;
};

// The dry run of `kestrel IMAGE` on `image` alone, at the path `image_path`
// (whose base name names the section), with the database at `database`
// read through `profile`: no other file is reached. `sha256`, when given,
// is the image's, which the binding check then takes instead of hashing it.
DryRun DryRunOnImage(File& image, const std::u16string& image_path, ProfileSource& profile,
                     const std::u16string& database,
                     const std::optional<std::array<uint8_t, 32>>& sha256 = std::nullopt);

// The section that `file`, at `path`, looks already fixed by: of the
// sections `kestrel` looks up for `path` and for `other_path`, one whose
// dry run on the file ends with status 102 while the file holds the New
// bytes of all of its entries. The database is `database`, else the one
// beside the program; one that cannot be read tells nothing. `sha256` is
// the file's.
std::optional<std::u16string> FixedBy(FileSystem& files, File& file, const std::u16string& path,
                                      const std::u16string& other_path,
                                      const std::optional<std::u16string>& database,
                                      const std::optional<std::array<uint8_t, 32>>& sha256);

struct VerifyInput {
  // The original, and the path a run is taken to be given: its base name
  // is the section's, as a run derives it.
  File* original = nullptr;
  // Its SHA-256, computed once over the same unchanged bytes: the dry run's
  // binding check compares the section's value with it instead of hashing
  // the original a second time.
  std::optional<std::array<uint8_t, 32>> original_sha256;
  std::u16string image;
  // The original's bytes in place (its view), which the result is compared
  // from. What the run must make of them: `patched` whole, or, when
  // `changes` is set, the original with those bytes written over it and no
  // other changed.
  std::string_view original_bytes;
  std::string_view patched;
  const WrittenBytes* changes = nullptr;
  // The section alone, as it is written: linted, and read back as a run
  // reads it from the database named `database` in messages; the caller
  // keeps it.
  std::string_view section;
  std::u16string database;
  size_t entries = 0;  // the section's Count
};

struct Verification {
  // Why the section cannot be shown; nullopt when it can.
  std::optional<std::u16string> failure;
  // The lint's findings on the section, none of them an error when it passed.
  std::vector<Finding> findings;
  DryRun run;
};

Verification VerifySection(const VerifyInput& input);

}  // namespace kestrel

#endif  // KESTREL_DIFF_VERIFY_H_
