#include "check/dry_run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "run/messages.h"

namespace kestrel {
namespace {

// The real platform, but the report is kept and no copy is ever made.
class CapturingPlatform : public Platform {
 public:
  explicit CapturingPlatform(Platform& real) : real_(real) {}

  char16_t PathSeparator() const override { return real_.PathSeparator(); }
  std::u16string ExecutablePath(bool* too_long) override {
    return real_.ExecutablePath(too_long);
  }
  uint32_t ProfileInt(std::u16string_view section, std::u16string_view key,
                      int32_t default_value, const std::u16string& path) override {
    return real_.ProfileInt(section, key, default_value, path);
  }
  std::u16string ProfileString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view default_value, size_t buffer_size,
                               const std::u16string& path) override {
    return real_.ProfileString(section, key, default_value, buffer_size, path);
  }
  bool Exists(const std::u16string& path) override { return real_.Exists(path); }
  std::unique_ptr<NewCopy> CopyToNew(const std::u16string&, const std::u16string&) override {
    return nullptr;
  }
  std::unique_ptr<File> OpenForReading(const std::u16string& path) override {
    return real_.OpenForReading(path);
  }
  void Write(std::u16string_view text) override {
    report += text;
    last.assign(text);
  }
  std::optional<std::u16string> ReadLine(size_t) override { return std::nullopt; }
  void Flush() override {}

  std::u16string report;
  std::u16string last;  // the last message written

 private:
  Platform& real_;
};

class Recorder : public EntryObserver {
 public:
  Recorder(OverlayFile& file, std::vector<DryRunEntry>* entries)
      : file_(file), entries_(entries) {}

  void OnEntry(const EntryOutcome& outcome) override {
    DryRunEntry& e = entries_->emplace_back();
    e.number = outcome.number;
    if (!outcome.valid) {
      e.verdict = Verdict::kInvalid;
      e.bad_key = outcome.bad_key;
      return;
    }
    e.entry = outcome.entry;
    e.offset = outcome.offset;
    if (!outcome.offset) {
      e.verdict = Verdict::kNoSection;
      return;
    }
    const uint64_t offset = *outcome.offset;
    const uint64_t size = file_.Size();
    const size_t wanted = std::max(e.entry.old_bytes.length, e.entry.new_bytes.length);
    const size_t held =
        offset >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(wanted, size - offset));
    e.found.resize(held);
    e.found.resize(file_.ReadAt(offset, e.found.data(), held));
    switch (outcome.result) {
      case ApplyResult::kApplied: {
        // Found before the write, which replaced the first New bytes.
        const auto& before = file_.LastOverwritten();
        std::copy(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(
                                      std::min(before.size(), e.found.size())),
                  e.found.begin());
        e.verdict = Verdict::kWouldApply;
        return;
      }
      case ApplyResult::kWriteFailed:
        // The overlay refuses only writes past the end, which the run's own
        // bounds check never lets through.
        e.verdict = Verdict::kPastEnd;
        return;
      case ApplyResult::kMismatch:
        break;
    }
    const BytePattern& replacement = e.entry.new_bytes;
    if (offset >= size || held < wanted) {
      e.verdict = Verdict::kPastEnd;
    } else if (replacement.length > 0 &&
               std::memcmp(e.found.data(), replacement.bytes, replacement.length) == 0) {
      // The Old bytes are not there and the New ones are. A New list that
      // reads as no bytes at all (over 95 characters) is there anywhere.
      e.verdict = Verdict::kAlreadyApplied;
    } else {
      e.verdict = Verdict::kMismatch;
    }
  }

 private:
  OverlayFile& file_;
  std::vector<DryRunEntry>* entries_;
};

}  // namespace

size_t OverlayFile::ReadAt(uint64_t offset, uint8_t* data, size_t size) {
  const size_t got = base_.ReadAt(offset, data, size);
  for (auto it = written_.lower_bound(offset); it != written_.end() && it->first - offset < got;
       ++it) {
    data[it->first - offset] = it->second;
  }
  return got;
}

bool OverlayFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
  const uint64_t end = Size();
  if (offset > end || size > end - offset) return false;
  overwritten_.resize(size);
  overwritten_.resize(ReadAt(offset, overwritten_.data(), size));
  for (size_t i = 0; i < size; ++i) written_[offset + i] = data[i];
  return true;
}

DryRun DryRunImage(Platform& platform, const std::u16string& image,
                   const std::optional<std::u16string>& database) {
  CapturingPlatform capture(platform);
  DryRun run;
  run.status = PlanFixRun(capture, image, database, &run.plan);
  if (run.status == kStatusOk) {
    run.planned = true;
    const std::unique_ptr<File> file = capture.OpenForReading(run.plan.source_path);
    if (file) {
      run.copy_refusal =
          platform.ForeseeCopyRefusal(run.plan.source_path, run.plan.output_path);
    }
    if (!file || run.copy_refusal != CopyRefusal::kNone) {
      // Copying reads the image just so: the run could not copy it.
      capture.Write(msg::CannotCopy());
      run.status = kStatusCannotCopy;
    } else {
      run.image_size = file->Size();
      OverlayFile overlay(*file);
      Recorder recorder(overlay, &run.entries);
      run.status = ApplyFixes(capture, overlay, run.plan, &recorder);
    }
  }
  if (run.status == kStatusOk) {
    capture.Write(msg::Completed(run.plan.output_path));
    run.message = u"Fix Completed!";
  } else {
    run.message = capture.last;
    while (!run.message.empty() && run.message.back() == u'\n') run.message.pop_back();
  }
  run.report = std::move(capture.report);
  return run;
}

std::optional<EntryRange> NotReached(const DryRun& run) {
  if (!run.planned || run.status == kStatusOk) return std::nullopt;
  const int64_t first = run.entries.empty() ? 1 : run.entries.back().number + 1;
  if (first > run.plan.count) return std::nullopt;
  return EntryRange{first, run.plan.count};
}

}  // namespace kestrel
