#include "diff/verify.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "check/lint.h"
#include "check/text_format.h"
#include "profile/profile.h"
#include "run/exit_status.h"
#include "text/text.h"

namespace kestrel {
namespace {

// The database a run would read, held in memory. A section is looked up as
// the Linux platform looks it up: bytes of a file name that are not UTF-8
// as the database reads the same bytes (on Windows a name has none).
class TextProfile : public ProfileSource {
 public:
  explicit TextProfile(ProfileFile file) : file_(std::move(file)) {}
  uint32_t ProfileInt(std::u16string_view section, std::u16string_view key,
                      int32_t default_value, const std::u16string&) override {
    return kestrel::ProfileInt(file_, EscapedBytesAsCp1252(section), key, default_value);
  }
  std::u16string ProfileString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view default_value, size_t buffer_size,
                               const std::u16string&) override {
    return kestrel::ProfileString(file_, EscapedBytesAsCp1252(section), key, default_value,
                                  buffer_size);
  }

 private:
  ProfileFile file_;
};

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

}  // namespace

Verification VerifySection(const VerifyInput& input) {
  Verification v;
  ProfileFile section;
  v.findings = LintDatabase(input.section, nullptr, &section);
  for (const Finding& f : v.findings) {
    if (SeverityOf(f.code) != Severity::kError) continue;
    v.failure = u"its line " + Decimal(f.line) + u" has " + CodeName(f.code) + u": " + f.message;
    return v;
  }

  TextProfile profile(ProfileFile::FromView(input.database_bytes, nullptr));
  OneImage files(input.image, *input.original, input.original_sha256);
  // What the copy would hold is the question; the CheckSum and the counts of
  // Old bytes only cost another pass over the original.
  v.run = DryRunImage(files, profile, input.image, input.database, /*examine=*/false,
                      /*keep_report=*/false);
  const DryRun& run = v.run;
  if (run.status != ExitStatus::kOk) {
    v.failure = EndingText(run);
  } else if (!run.binding || run.binding->result != BindingOutcome::Result::kMatches ||
             !run.binding->expected.size || !run.binding->expected.sha256) {
    v.failure = u"its Size and SHA256 do not bind it to the original";
  } else if (run.plan.count < 0 || static_cast<size_t>(run.plan.count) != input.entries) {
    v.failure = u"kestrel reads Count=" + Decimal(static_cast<uint64_t>(run.plan.count)) +
                u" where it has " + Decimal(input.entries) + u" entries";
  } else if (const auto at = FirstDifference(input.original_bytes, run.written, input.patched)) {
    v.failure = u"kestrel's result differs from the patched file at file offset " + Hex(*at, 8);
  }
  return v;
}

}  // namespace kestrel
