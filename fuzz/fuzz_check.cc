// The checker on any database and any image. The lint must not crash and
// must point only at lines the file has; a dry run through the in-memory
// platform must create and change nothing, and must predict exactly what a
// real run then does: its status, its report, the bytes it writes and the
// copy's CheckSum. A run that refuses an entry must have been warned about by
// an error finding.
#include <algorithm>
#include <map>

#include "../tests/fake_platform.h"
#include "check/dry_run.h"
#include "check/image_findings.h"
#include "check/lint.h"
#include "fuzz_util.h"
#include "kestrel/run_fix.h"
#include "run/steps.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint32_t flags = in.Number(1);
  // Mostly with the section header given, so that runs reach the entries.
  std::string database = (flags & 1) ? "[A12]\n" : "";
  database += in.Piece(255);
  database += in.Piece(255);
  const std::string image(in.Rest());

  ProfileFile profile;
  const std::vector<Finding> findings = LintDatabase(database, &profile);
  size_t lines = 0;
  profile.ForEachLine([&](const ProfileFile::Line& line) {
    lines = line.number;
    return true;
  });
  bool any_error = false;
  for (const Finding& f : findings) {
    FUZZ_CHECK(f.line >= 1 && f.line <= std::max<size_t>(lines, 1));
    FUZZ_CHECK(!f.message.empty() && f.message.size() < 1000);
    any_error = any_error || SeverityOf(f.code) == Severity::kError;
  }
  FUZZ_CHECK(std::is_sorted(findings.begin(), findings.end(),
                            [](const Finding& a, const Finding& b) { return a.line < b.line; }));

  FakePlatform dry;
  dry.profile = ProfileFile::FromBytes(database);
  dry.files[u"/fw/A12.exe"] = image;
  const auto files_before = dry.files;
  const DryRun run = DryRunImage(dry, dry, u"/fw/A12.exe", std::nullopt);
  FUZZ_CHECK(dry.files == files_before);
  FUZZ_CHECK(dry.out.empty());

  FakePlatform real;
  real.profile = ProfileFile::FromBytes(database);
  real.files[u"/fw/A12.exe"] = image;
  const ExitStatus status = RunFix(real, {u"kestrel", u"/fw/A12.exe"});
  FUZZ_CHECK(status == run.status);
  FUZZ_CHECK(real.out == run.report);

  // Replaying the entries the dry run says would apply gives the copy.
  std::string expected = image;
  for (const DryRunEntry& e : run.entries) {
    const bool applies = e.verdict == Verdict::kWouldApply;
    FUZZ_CHECK(applies == (&e == &run.entries.back() ? status == ExitStatus::kOk : true));
    if (!applies) continue;
    FUZZ_CHECK(e.offset.has_value());
    FUZZ_CHECK(e.found.size() >= e.entry.old_bytes.length);
    FUZZ_CHECK(std::equal(e.entry.old_bytes.bytes,
                          e.entry.old_bytes.bytes + e.entry.old_bytes.length, e.found.begin()));
    expected.replace(static_cast<size_t>(*e.offset), e.entry.new_bytes.length,
                     reinterpret_cast<const char*>(e.entry.new_bytes.bytes),
                     e.entry.new_bytes.length);
  }
  if (status == ExitStatus::kOk) {
    FUZZ_CHECK(run.entries.size() == static_cast<size_t>(run.plan.count));
    FUZZ_CHECK(real.files[u"/fw/A12_Fixed.exe"] == expected);
    // The CheckSums given for the copy are those of the copy made.
    if (run.pe) {
      MemoryFile copy(&real.files[u"/fw/A12_Fixed.exe"]);
      FUZZ_CHECK(run.copy_checksum == ComputePeChecksum(copy, run.pe->checksum_at));
    }
  }
  // What the image tells names only entries the run reached.
  for (const ImageFinding& f : FindImageFindings(run)) {
    FUZZ_CHECK(!f.message.empty());
    FUZZ_CHECK(!f.entry || (*f.entry >= 1 && *f.entry <= run.entries.size()));
  }
  if (status == ExitStatus::kEntryInvalid) FUZZ_CHECK(any_error);
  return 0;
}
