// A section is shown only once it has been read back as a run reads a
// database, linted, and dry-run on the original by the checker, with a
// result equal to the patched file byte for byte.
#ifndef KESTREL_DIFF_VERIFY_H_
#define KESTREL_DIFF_VERIFY_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/dry_run.h"
#include "check/finding.h"
#include "platform/platform.h"

namespace kestrel {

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
  // from, and the patched file's.
  std::string_view original_bytes;
  std::string_view patched;
  // The section alone, as it is written (linted), and the whole database it
  // is read back from, named `database` in messages; the caller keeps both.
  std::string_view section;
  std::string_view database_bytes;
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
