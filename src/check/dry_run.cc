#include "check/dry_run.h"

#include <cstring>
#include <memory>
#include <utility>

#include "run/messages.h"

namespace kestrel {
namespace {

class StringSink : public ReportSink {
 public:
  void Write(std::u16string_view text) override { text_ += text; }
  std::u16string& text() { return text_; }

 private:
  std::u16string text_;
};

class Recorder : public EntryObserver {
 public:
  explicit Recorder(std::vector<DryRunEntry>* entries) : entries_(entries) {}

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
      e.zero_filled_section = outcome.zero_filled_section;
      return;
    }
    const ApplyOutcome& apply = outcome.apply;
    e.found.assign(apply.found, apply.found + apply.found_length);
    const BytePattern& replacement = e.entry.new_bytes;
    switch (apply.result) {
      case ApplyOutcome::Result::kApplied:
        e.verdict = Verdict::kWouldApply;
        return;
      case ApplyOutcome::Result::kPastEnd:
      case ApplyOutcome::Result::kWriteFailed:  // the overlay refuses only past the end
        e.verdict = Verdict::kPastEnd;
        return;
      case ApplyOutcome::Result::kMismatch:
        // The Old bytes are not there and the New ones are. A New list that
        // reads as no bytes at all (over 95 characters) is there anywhere.
        e.verdict = replacement.length > 0 &&
                            std::memcmp(apply.found, replacement.bytes, replacement.length) == 0
                        ? Verdict::kAlreadyApplied
                        : Verdict::kMismatch;
        return;
    }
  }

 private:
  std::vector<DryRunEntry>* entries_;
};

std::u16string OneLine(std::u16string_view message) {
  while (!message.empty() && message.back() == u'\n') message.remove_suffix(1);
  std::u16string line(message);
  for (char16_t& c : line)
    if (c == u'\n') c = u' ';
  return line;
}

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
  for (size_t i = 0; i < size; ++i) written_[offset + i] = data[i];
  return true;
}

DryRun DryRunImage(FileSystem& files, ProfileSource& profile, const std::u16string& image,
                   const std::optional<std::u16string>& database) {
  DryRun run;
  StringSink report;
  RunStep step = PlanFixRun(files, profile, image, database, &run.plan);
  if (step.ok()) {
    run.planned = true;
    const std::unique_ptr<File> file = files.OpenForReading(run.plan.source_path);
    if (file) {
      run.copy_refusal = files.ForeseeCopyRefusal(run.plan.source_path, run.plan.output_path);
    }
    if (!file || run.copy_refusal != CopyRefusal::kNone) {
      // Copying reads the image just so: the run could not copy it.
      step = {ExitStatus::kCannotCopy, msg::CannotCopy()};
    } else {
      run.image_size = file->Size();
      BindingOutcome& binding = run.binding.emplace();
      step = CheckBinding(profile, report, *file, run.plan, &binding);
      run.image_sha256 = binding.sha256 ? binding.sha256 : Sha256OfFile(*file);
      if (!run.image_sha256) {
        // Copying reads the image just so: the run could not copy it.
        step = {ExitStatus::kCannotCopy, msg::CannotCopy()};
      } else if (step.ok()) {
        OverlayFile overlay(*file);
        Recorder recorder(&run.entries);
        step = ApplyFixes(profile, report, overlay, run.plan, &recorder);
        run.written = overlay.written();
      }
    }
  }
  run.status = step.status;
  if (step.ok()) {
    report.Write(msg::Completed(run.plan.output_path));
    run.message = u"Fix Completed!";
  } else {
    report.Write(step.message);
    run.message = OneLine(step.message);
  }
  run.report = std::move(report.text());
  return run;
}

std::optional<EntryRange> NotReached(const DryRun& run) {
  if (!run.planned || run.status == ExitStatus::kOk) return std::nullopt;
  const EntryNumber first = run.entries.empty() ? 1 : run.entries.back().number + 1;
  const auto count = static_cast<EntryNumber>(run.plan.count);
  if (first > count) return std::nullopt;
  return EntryRange{first, count};
}

}  // namespace kestrel
