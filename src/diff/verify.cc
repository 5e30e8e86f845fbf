#include "diff/verify.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "check/lint.h"
#include "check/text_format.h"
#include "diff/section_rules.h"
#include "diff/section_text.h"
#include "fixdb/database.h"
#include "profile/profile.h"
#include "run/exit_status.h"
#include "text/text.h"

namespace kestrel {
namespace {

// Reads through to a file it does not own.
class Borrowed : public File {
 public:
  Borrowed(File& file, const std::optional<std::array<uint8_t, 32>>& sha256)
      : file_(file), sha256_(sha256) {}
  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
    return file_.ReadAt(offset, data, size);
  }
  bool WriteAt(uint64_t, const uint8_t*, size_t) override { return false; }
  uint64_t Size() const override { return file_.Size(); }
  const std::array<uint8_t, 32>* KnownSha256() const override {
    return sha256_ ? &*sha256_ : nullptr;
  }

 private:
  File& file_;
  const std::optional<std::array<uint8_t, 32>>& sha256_;
};

// A file system that holds the one image at one path, and nothing else:
// the dry run finds the original there whatever its real path, and can
// reach nothing of the disk.
class OneImage : public FileSystem {
 public:
  OneImage(std::u16string path, File& image,
           const std::optional<std::array<uint8_t, 32>>& sha256)
      : path_(std::move(path)), image_(image), sha256_(sha256) {}
  char16_t PathSeparator() const override { return u'/'; }
  std::u16string ExecutablePath(bool* too_long) override {
    *too_long = false;
    return {};
  }
  bool Exists(const std::u16string& path) override { return path == path_; }
  std::unique_ptr<NewCopy> CopyToNew(const std::u16string&, const std::u16string&) override {
    return nullptr;
  }
  std::unique_ptr<NewVersion> BeginNewVersion(const std::u16string&, OtherNames,
                                              NewVersionError* error) override {
    *error = NewVersionError::kCannotCreate;
    return nullptr;
  }
  std::unique_ptr<File> OpenForReading(const std::u16string& path) override {
    if (path != path_) return nullptr;
    return std::make_unique<Borrowed>(image_, sha256_);
  }

 private:
  std::u16string path_;
  File& image_;
  const std::optional<std::array<uint8_t, 32>>& sha256_;
};

// Where the image, its bytes in place, with `written` over them first
// differs from `patched`. Pieces nothing was written in are compared where
// they are.
std::optional<uint64_t> FirstDifference(std::string_view image, const WrittenBytes& written,
                                        std::string_view patched) {
  if (image.size() != patched.size()) return std::min(image.size(), patched.size());
  std::vector<uint8_t> piece(size_t{1} << 20);
  for (size_t at = 0; at < patched.size();) {
    const size_t want = std::min(piece.size(), patched.size() - at);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(image.data() + at);
    if (written.AnyIn(at, at + want)) {
      std::memcpy(piece.data(), bytes, want);
      written.Over(at, piece.data(), want);
      bytes = piece.data();
    }
    if (std::memcmp(bytes, patched.data() + at, want) != 0) {
      size_t i = 0;
      while (bytes[i] == static_cast<uint8_t>(patched[at + i])) ++i;
      return at + i;
    }
    at += want;
  }
  return std::nullopt;
}

// Where the original with `written` in place first differs from the
// original with `changes` in place, looking only at those bytes.
std::optional<uint64_t> FirstChangeDifference(std::string_view image, const WrittenBytes& written,
                                              const WrittenBytes& changes) {
  std::optional<uint64_t> first;
  // `over`'s bytes against the original with `under`'s in place.
  auto compare = [&](const WrittenBytes& over, const WrittenBytes& under) {
    over.ForEach(0, UINT64_MAX, [&](uint64_t at, uint8_t byte) {
      if (first && at >= *first) return;
      const std::optional<uint8_t> was =
          at < image.size() ? under.At(at).value_or(static_cast<uint8_t>(image[static_cast<size_t>(at)]))
                            : std::optional<uint8_t>();
      if (was != byte) first = at;
    });
  };
  compare(written, changes);
  compare(changes, written);
  return first;
}

}  // namespace

uint32_t TextProfile::ProfileInt(std::u16string_view section, std::u16string_view key,
                                 int32_t default_value, const std::u16string&) {
  return kestrel::ProfileInt(file_, EscapedBytesAsCp1252(section), key, default_value);
}

std::u16string TextProfile::ProfileString(std::u16string_view section, std::u16string_view key,
                                          std::u16string_view default_value, size_t buffer_size,
                                          const std::u16string&) {
  return kestrel::ProfileString(file_, EscapedBytesAsCp1252(section), key, default_value,
                                buffer_size);
}

DryRun DryRunOnImage(File& image, const std::u16string& image_path, ProfileSource& profile,
                     const std::u16string& database,
                     const std::optional<std::array<uint8_t, 32>>& sha256) {
  OneImage files(image_path, image, sha256);
  // What the copy would hold is the question; the CheckSum and the counts of
  // Old bytes only cost another pass over the image.
  return DryRunImage(files, profile, image_path, database, /*examine=*/false,
                     /*keep_report=*/false);
}

std::optional<std::u16string> FixedBy(FileSystem& files, File& file, const std::u16string& path,
                                      const std::u16string& other_path,
                                      const std::optional<std::u16string>& database,
                                      const std::optional<std::array<uint8_t, 32>>& sha256) {
  bool too_long = false;
  const std::u16string at = database ? *database : LocateFixDatabase(files, &too_long);
  if (at.empty() || too_long) return std::nullopt;
  std::vector<SectionNaming> namings;
  std::vector<std::u16string> names;
  for (const std::u16string* named : {&path, &other_path}) {
    SectionNaming naming = NameSection(*named, std::nullopt);
    if (naming.why_not) continue;
    names.push_back(naming.name);
    namings.push_back(std::move(naming));
  }
  // Only the sections a run would read, found as the database streams by:
  // a large one is not held for this look.
  const std::unique_ptr<File> database_file = files.OpenForReading(at);
  DatabaseScan scan(names, u"\n");
  if (!database_file || !ScanFile(*database_file, &scan)) return std::nullopt;
  for (size_t k = 0; k < namings.size(); ++k) {
    std::optional<std::string> section = StoredSectionBytes(*database_file, scan, k);
    if (!section) continue;
    TextProfile profile(ProfileFile::FromBytes(std::move(*section)));
    const DryRun run = DryRunOnImage(file, namings[k].image, profile, at, sha256);
    if (run.status == ExitStatus::kMismatch && run.fixed && run.fixed->Looks())
      return namings[k].name;
  }
  return std::nullopt;
}

Verification VerifySection(const VerifyInput& input) {
  Verification v;
  ProfileFile section;
  v.findings = LintDatabase(input.section, nullptr, &section);
  for (const Finding& f : v.findings) {
    if (SeverityOf(f.code) != Severity::kError) continue;
    v.failure = u"its line " + Decimal(f.line) + u" has " + CodeName(f.code) + u": " + f.message;
    return v;
  }

  TextProfile profile(ProfileFile::FromView(input.section, nullptr));
  v.run = DryRunOnImage(*input.original, input.image, profile, input.database,
                        input.original_sha256);
  const DryRun& run = v.run;
  if (run.status != ExitStatus::kOk) {
    v.failure = EndingText(run);
  } else if (!run.binding || run.binding->result != BindingOutcome::Result::kMatches ||
             !run.binding->expected.size || !run.binding->expected.sha256) {
    v.failure = u"its Size and SHA256 do not bind it to the original";
  } else if (run.plan.count < 0 || static_cast<size_t>(run.plan.count) != input.entries) {
    v.failure = u"kestrel reads Count=" + Decimal(static_cast<uint64_t>(run.plan.count)) +
                u" where it has " + Decimal(input.entries) + u" entries";
  } else if (const auto at = input.changes ? FirstChangeDifference(input.original_bytes,
                                                                   run.written, *input.changes)
                                           : FirstDifference(input.original_bytes, run.written,
                                                             input.patched)) {
    v.failure = u"kestrel's result differs from the patched file at file offset " + Hex(*at, 8);
  }
  return v;
}

}  // namespace kestrel
