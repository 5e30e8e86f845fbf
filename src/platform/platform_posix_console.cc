// The report on standard output, a typed line on standard input.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform_posix.h"
#include "platform/posix_file.h"
#include "platform/posix_syscalls.h"
#include "text/text.h"

namespace kestrel {
namespace {

// The report is written in pieces of at least this size; to a terminal,
// at once.
constexpr size_t kReportFlushSize = 65536;

// Standard input is read this much at a time.
constexpr size_t kReadBlock = 4096;

}  // namespace

void PosixSystem::Write(std::u16string_view text) {
  AppendUtf8Escaped(&out_, text);
  if (out_is_terminal_ || out_.size() >= kReportFlushSize) Flush();
}

std::optional<std::u16string> PosixSystem::ReadLine(size_t max_units) {
  Flush();
  // Every unit takes at most three bytes: past this many the line is
  // certainly too long, and the rest of it is never read.
  const size_t max_bytes = 3 * (max_units + 1);
  std::string line;
  bool any = false;
  char block[kReadBlock];
  for (;;) {
    const ssize_t n = posix::Os().read(0, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    const char* end = static_cast<const char*>(std::memchr(block, '\n', static_cast<size_t>(n)));
    line.append(block, end ? static_cast<size_t>(end - block) : static_cast<size_t>(n));
    if (end) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      break;
    }
    if (line.size() > max_bytes) break;
  }
  if (!any) return std::nullopt;
  if (line.size() > max_bytes) line.resize(max_bytes);
  return DecodeUtf8Escaped(line);
}

void PosixSystem::Flush() {
  if (out_.empty()) return;
  if (!posix::WriteAll(1, out_.data(), out_.size()) && report_error_.empty())
    report_error_ = ::strerror(errno);
  out_.clear();
}

std::u16string PosixSystem::ReportError() const { return DecodeUtf8Escaped(report_error_); }

bool PosixSystem::TellIfReportLost(std::string_view program) const {
  if (report_error_.empty()) return false;
  std::string line(program);
  line += ": cannot write the report: " + report_error_ + "\n";
  posix::WriteAll(2, line.data(), line.size());
  return true;
}

void PosixStandardError::Write(std::u16string_view text) {
  std::string bytes;
  AppendUtf8Escaped(&bytes, text);
  posix::WriteAll(2, bytes.data(), bytes.size());
}

std::vector<std::u16string> CommandLineWords(int argc, char** argv) {
  std::vector<std::u16string> words;
  for (int i = 0; i < argc; ++i) words.push_back(DecodeUtf8Escaped(argv[i]));
  return words;
}

}  // namespace kestrel
