// The last steps of kestrel-diff, for a section made from two files and for
// one ported to a new build alike: the section is read back, linted and
// dry-run, and only then printed, added to a database, or put in place of
// the database's section of its name.
#ifndef KESTREL_DIFF_PUBLISH_H_
#define KESTREL_DIFF_PUBLISH_H_

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diff/diff.h"
#include "diff/relocation_choice.h"
#include "diff/verify.h"
#include "platform/platform.h"

namespace kestrel {

// A section made, with what checks it.
struct MadeSection {
  std::u16string name;  // as a database reads it
  size_t entries = 0;
  // Its text in UTF-8, every line ended by the line break given.
  std::function<std::string(std::u16string_view line_break)> text;
  // What the dry run takes and must give: the original, its path and
  // SHA-256, its bytes, and `patched` or `changes`. Publish fills in the
  // rest.
  VerifyInput verify;
  // The memo every entry was given, which a database must read back as it is.
  std::optional<std::u16string> memo;
  // The files read, which must not have changed when it is published.
  std::vector<std::pair<FileView*, std::u16string>> inputs;
  // What the author should know of a section that is shown, after the
  // lint's findings: lines for standard error.
  std::vector<std::u16string> notes;
  // What the author chose for changes the loader rewrites.
  RelocationChoice relocations = RelocationChoice::kUnset;
};

// Where a section goes: printed, or into the database `path`, after its
// last section, or with `replace` in place of its section of that name.
// A database with other names (hard links) is refused unless
// `split_links`: then the name given alone gets the new version.
struct Destination {
  std::optional<std::u16string> database;
  bool replace = false;
  bool split_links = false;
};

// Verifies `made` and sends it to `to`, saying on `errors` why not. Status
// kDiffDone when it was printed or written.
DiffExit PublishSection(Platform& platform, ReportSink& errors, const Destination& to,
                        MadeSection& made);

}  // namespace kestrel

#endif  // KESTREL_DIFF_PUBLISH_H_
