#include "check/dry_run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "match/window_count.h"
#include "check/text_format.h"
#include "image/image_map.h"
#include "run/already_fixed.h"
#include "run/messages.h"

namespace kestrel {
namespace {

class StringSink : public ReportSink {
 public:
  explicit StringSink(bool keep) : keep_(keep) {}
  void Write(std::u16string_view text) override {
    if (keep_) text_ += text;
  }
  std::u16string& text() { return text_; }

 private:
  bool keep_;
  std::u16string text_;
};

class Recorder : public EntryObserver {
 public:
  Recorder(std::deque<DryRunEntry>* entries, const ImageMap& map, uint64_t image_size)
      : entries_(entries), map_(map), image_size_(image_size) {}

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
        if (replacement.length > 0)
          written_.emplace(*e.offset, Written{replacement.length, e.number});
        return;
      case ApplyOutcome::Result::kPastEnd:
      case ApplyOutcome::Result::kWriteFailed:  // the overlay refuses only past the end
        e.verdict = Verdict::kPastEnd;
        if (e.entry.address.kind == AddressKind::kFile) LookAsVirtual(&e);
        return;
      case ApplyOutcome::Result::kMismatch:
        // The Old bytes are not there and the New ones are.
        e.verdict = replacement.length > 0 &&
                            std::memcmp(apply.found, replacement.bytes, replacement.length) == 0
                        ? Verdict::kAlreadyApplied
                        : Verdict::kMismatch;
        e.written_by = WriterOf(*e.offset, e.found.size());
        return;
    }
  }

 private:
  // An offset past the end may be a VA written with an FA tag.
  void LookAsVirtual(DryRunEntry* e) const {
    const auto offset = VirtualToFileOffset(map_, e->entry.address.value);
    const uint64_t need = std::max(e->entry.old_bytes.length, e->entry.new_bytes.length);
    if (offset && *offset < image_size_ && image_size_ - *offset >= need) e->as_virtual = offset;
  }

  // The last entry that wrote into [offset, offset + length).
  std::optional<EntryNumber> WriterOf(uint64_t offset, size_t length) const {
    std::optional<EntryNumber> writer;
    const uint64_t from = offset >= BytePattern::kCapacity ? offset - BytePattern::kCapacity + 1 : 0;
    for (auto it = written_.lower_bound(from); it != written_.end() && it->first < offset + length;
         ++it) {
      if (it->first + it->second.length > offset)
        writer = std::max(writer.value_or(0), it->second.number);
    }
    return writer;
  }

  struct Written {
    size_t length;
    EntryNumber number;
  };
  std::deque<DryRunEntry>* entries_;
  const ImageMap& map_;
  uint64_t image_size_;
  std::multimap<uint64_t, Written> written_;  // by offset: what each applied entry wrote
};

// Reads the image once for what only all of its bytes tell: the CheckSum
// they call for, the copy's (the image's with the overlay's bytes in
// place), and how often each reached entry's Old bytes occur.
void ExamineImage(File& image, OverlayFile& overlay, DryRun* run) {
  run->pe = ReadPeIntegrity(image);
  // Every entry's Old bytes counted in the one pass over the image.
  WindowCount count;
  std::vector<std::optional<size_t>> pattern(run->entries.size());
  for (size_t i = 0; i < run->entries.size(); ++i) {
    const DryRunEntry& e = run->entries[i];
    const BytePattern& old_bytes = e.entry.old_bytes;
    if ((e.verdict == Verdict::kWouldApply || e.verdict == Verdict::kMismatch) &&
        old_bytes.length > 0) {
      pattern[i] = count.Add(std::string_view(reinterpret_cast<const char*>(old_bytes.bytes),
                                              old_bytes.length));
    }
  }
  const bool counting = std::any_of(pattern.begin(), pattern.end(),
                                    [](const auto& p) { return p.has_value(); });
  if (!run->pe && !counting) return;

  if (counting) count.Start();
  PeChecksum sum(run->pe ? run->pe->checksum_at : UINT64_MAX);
  struct Change {
    uint64_t offset;
    uint8_t before, after;
  };
  std::vector<Change> changes;
  std::vector<uint8_t> piece(size_t{1} << 20);
  const uint64_t size = image.Size();
  for (uint64_t at = 0; at < size;) {
    const size_t got = image.ReadAt(at, piece.data(), piece.size());
    if (got == 0) break;
    if (counting) count.Feed(piece.data(), got);
    if (run->pe) {
      sum.Add(at, piece.data(), got);
      overlay.written().ForEach(at, at + got, [&](uint64_t offset, uint8_t byte) {
        changes.push_back({offset, piece[static_cast<size_t>(offset - at)], byte});
      });
    }
    at += got;
  }
  if (counting) count.Finish();
  for (size_t i = 0; i < run->entries.size(); ++i) {
    if (!pattern[i]) continue;
    DryRunEntry& e = run->entries[i];
    const WindowCount::Found& m = count.Where(*pattern[i]);
    e.old_count = m.count;
    if (m.count >= 1 && m.first != e.offset) {
      e.old_elsewhere = m.first;
    } else if (m.count >= 2) {
      e.old_elsewhere = m.second;
    }
  }
  if (!run->pe) return;
  run->image_checksum = sum.Value(size);
  if (run->status != ExitStatus::kOk) return;
  for (const Change& c : changes) sum.Change(c.offset, c.before, c.after);
  run->copy_checksum = sum.Value(size);
  uint8_t stored[kCheckSumSize] = {};
  overlay.ReadAt(run->pe->checksum_at, stored, sizeof stored);
  run->copy_checksum_stored = LoadLe(stored, kCheckSumSize);
}

// Which bytes each applied entry changes that the loader relocates, or may,
// by the table of the copy: an entry that rewrites the table counts. Only
// bytes that differ from what is there count, as a relocated word written
// again as it is stays what the loader expects.
void FindRelocatedChanges(File& copy, DryRun* run) {
  RelocationTable table;
  ImageMap loaded;
  if (ReadRelocations(copy, &table, &loaded) != ReadRelocationsResult::kRead) return;
  run->relocations = std::move(table);
  const RelocationTable& t = *run->relocations;
  // Without a table, readable or not, the loader rewrites nothing, whether
  // the image says RELOCS_STRIPPED or not.
  if (!t.HasTable()) return;
  for (const DryRunEntry& e : run->entries) {
    if (e.verdict != Verdict::kWouldApply) continue;
    RelocatedChange change;
    change.number = e.number;
    const BytePattern& bytes = e.entry.new_bytes;
    for (size_t i = 0; i < bytes.length; ++i) {
      if (i < e.found.size() && e.found[i] == bytes.bytes[i]) continue;
      change.met.Add(t, loaded, *e.offset + i);
    }
    run->changes_mapped = run->changes_mapped || change.met.loaded;
    if (change.met.met) run->relocated.push_back(std::move(change));
  }
}

}  // namespace

size_t OverlayFile::ReadAt(uint64_t offset, uint8_t* data, size_t size) {
  size_t got = 0;
  const uint64_t chunk_at = offset - offset % kChunk;
  if (size <= kChunk && offset + size <= chunk_at + kChunk) {
    // A few bytes, as an entry reads them: from the piece of the image read
    // last, or read now, instead of a read of the file for each entry.
    if (!chunk_ready_ || chunk_at_ != chunk_at) {
      chunk_.resize(kChunk);
      chunk_size_ = base_.ReadAt(chunk_at, chunk_.data(), kChunk);
      chunk_at_ = chunk_at;
      chunk_ready_ = true;
    }
    const auto from = static_cast<size_t>(offset - chunk_at);
    got = from < chunk_size_ ? std::min(size, chunk_size_ - from) : 0;
    std::memcpy(data, chunk_.data() + from, got);
  } else {
    got = base_.ReadAt(offset, data, size);
  }
  written_.Over(offset, data, got);
  return got;
}

bool OverlayFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
  const uint64_t end = Size();
  if (offset > end || size > end - offset) return false;
  written_.Write(offset, data, size);
  return true;
}

DryRun DryRunImage(FileSystem& files, ProfileSource& profile, const std::u16string& image,
                   const std::optional<std::u16string>& database, bool examine,
                   bool keep_report) {
  DryRun run;
  StringSink report(keep_report);
  RunStep step = PlanFixRun(files, profile, image, database, &run.plan);
  if (step.ok()) {
    run.planned = true;
    const std::unique_ptr<File> file = files.OpenForReading(run.plan.source_path);
    if (!file) run.unreadable_because = files.LastError();
    if (file) {
      run.copy_refusal = files.ForeseeCopyRefusal(run.plan.source_path, run.plan.output_path);
    }
    if (!file || run.copy_refusal != CopyRefusal::kNone) {
      // Copying reads the image just so: the run could not copy it.
      step = {ExitStatus::kCannotCopy};
    } else {
      run.image_size = file->Size();
      BindingOutcome& binding = run.binding.emplace();
      step = CheckBinding(profile, report, *file, run.plan, &binding);
      run.image_sha256 = binding.sha256 ? binding.sha256 : Sha256OfFile(*file);
      if (!run.image_sha256) {
        // Copying reads the image just so: the run could not copy it.
        step = {ExitStatus::kCannotCopy};
      } else if (step.ok()) {
        OverlayFile overlay(*file);
        ImageMap map;
        LoadImageMap(*file, &map);
        Recorder recorder(&run.entries, map, run.image_size);
        step = ApplyFixes(profile, report, overlay, run.plan, &recorder);
        run.status = step.status;
        FindRelocatedChanges(overlay, &run);
        if (examine) ExamineImage(*file, overlay, &run);
        run.written = overlay.TakeWritten();
      }
      // The image as it is, not the overlay: what a refused run leaves.
      if (step.status == ExitStatus::kMismatch)
        run.fixed = FindFixedState(profile, *file, run.plan);
    }
  }
  run.status = step.status;
  report.Write(step.ok() ? msg::Completed(run.plan.output_path) : step.Message());
  // The path or key it names made one line, as every path in a report is.
  run.message = msg::EndingLine(step.status, OneLine(step.subject));
  run.report = std::move(report.text());
  return run;
}

std::u16string EndingText(const DryRun& run) {
  return u"kestrel would end with " + StatusText(run.status) + u": " + run.message;
}

std::optional<EntryRange> NotReached(const DryRun& run) {
  if (!run.planned || run.status == ExitStatus::kOk) return std::nullopt;
  const EntryNumber first = run.entries.empty() ? 1 : run.entries.back().number + 1;
  const auto count = static_cast<EntryNumber>(run.plan.count);
  if (first > count) return std::nullopt;
  return EntryRange{first, count};
}

}  // namespace kestrel
