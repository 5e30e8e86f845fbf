// How kestrel-diff makes a section from two files, whichever way its
// entries are found: named after the file it is bound to, both files
// viewed and the bound one's section table read, the entries found (a
// plain diff and a port each their own way), refused where an entry cannot
// be addressed or touches what tells whether the image is intact, bound to
// the file by its Size and SHA256, and published.
#ifndef KESTREL_DIFF_MAKE_SECTION_H_
#define KESTREL_DIFF_MAKE_SECTION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "diff/diff.h"
#include "diff/publish.h"
#include "diff/relocation_choice.h"
#include "diff/section_rules.h"
#include "image/image_map.h"
#include "platform/platform.h"
#include "platform/sha256.h"

namespace kestrel {

// What the command line asks of a section, whichever way it is made.
struct SectionRequest {
  std::u16string first_path, second_path;  // the two files, in the order given
  std::optional<std::u16string> section;   // its name, else the bound file's base name
  std::optional<std::u16string> memo;      // every entry's, else each its own
  Destination to;
  bool allow_headers = false;
  RelocationChoice relocations = RelocationChoice::kUnset;
};

// Where an entry lies, as the checks of every section see it.
struct EntryPlace {
  uint64_t offset = 0;
  std::optional<uint32_t> va;  // else it is written by file offset
  uint64_t first_change = 0;   // the first byte it changes, which a refusal names
};

// The steps every section goes through. A flow derives from it and gives
// how its entries are found and written; Run does the rest.
class SectionMaker {
 public:
  // Which of the two files the section is bound to, which names it and
  // which its dry run starts from: a plain diff's ORIGINAL, a port's NEW.
  enum class Bound { kFirst, kSecond };

  SectionMaker(Platform& platform, ReportSink& errors, const SectionRequest& request, Bound bound)
      : platform_(platform), errors_(errors), request_(request), bound_(bound) {}
  virtual ~SectionMaker() = default;
  SectionMaker(const SectionMaker&) = delete;
  SectionMaker& operator=(const SectionMaker&) = delete;

  // Makes the section and sends it where the request says: the status the
  // run ends with, why told on `errors`.
  DiffExit Run();

 protected:
  // Finds the entries in first() and second(), with the bound file's
  // sections in map(). nullopt when they are found; else the status the
  // run ends with, why already told.
  virtual std::optional<DiffExit> FindEntries() = 0;
  // The entries found, in the section's order.
  virtual size_t EntryCount() const = 0;
  virtual EntryPlace PlaceOf(size_t index) const = 0;
  // Whether the section changes the bound file's byte at `offset`.
  virtual bool Changes(uint64_t offset) const = 0;
  // The section's text and what its dry run must make of the bound file
  // (`verify.patched` or `verify.changes`), and notes for the author; the
  // rest of `made` is filled in, the request's relocation choice among it,
  // which a flow may replace with its own.
  virtual void Describe(MadeSection& made) = 0;

  // Hashes the bound file, once: for a flow that needs its SHA-256 while it
  // finds its entries. The status the run ends with when it cannot be read
  // whole, told; else nullopt, and sha256() holds it.
  std::optional<DiffExit> Hash();
  const Sha256Digest& sha256() const { return *sha256_; }

  Platform& platform() const { return platform_; }
  ReportSink& errors() const { return errors_; }
  const SectionRequest& request() const { return request_; }
  const SectionNaming& naming() const { return naming_; }
  FileView& first() const { return *first_; }
  FileView& second() const { return *second_; }
  FileView& bound() const { return bound_ == Bound::kSecond ? *second_ : *first_; }
  const ImageMap& map() const { return map_; }
  const std::u16string& bound_path() const {
    return bound_ == Bound::kSecond ? request_.second_path : request_.first_path;
  }

 private:
  std::optional<DiffExit> NameAndRead();
  std::optional<DiffExit> CheckEntries() const;
  DiffExit Publish();

  Platform& platform_;
  ReportSink& errors_;
  const SectionRequest& request_;
  const Bound bound_;
  SectionNaming naming_;
  std::unique_ptr<FileView> first_, second_;
  ImageMap map_;
  std::optional<Sha256Digest> sha256_;
};

}  // namespace kestrel

#endif  // KESTREL_DIFF_MAKE_SECTION_H_
