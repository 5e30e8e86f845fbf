// The report on standard output (UTF-16 to a console, UTF-8 elsewhere), a
// typed line on standard input, and standard error.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform_win32.h"
#include "platform/win32_file.h"
#include "text/text.h"

namespace kestrel {

using win32::ErrorText;

namespace {

// Report bytes gathered before they are written out.
constexpr size_t kReportFlushBytes = 65536;

}  // namespace

void Win32System::Write(std::u16string_view text) {
  if (out_is_console_) {
    DWORD written;
    if (!WriteConsoleW(out_, text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) &&
        report_error_.empty()) {
      report_error_ = ErrorText(GetLastError());
    }
    return;
  }
  AppendUtf8(&out_bytes_, text);
  if (out_bytes_.size() >= kReportFlushBytes) Flush();
}

std::optional<std::u16string> Win32System::ReadLine(size_t max_units) {
  Flush();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == INVALID_HANDLE_VALUE || in == nullptr) return std::nullopt;
  DWORD mode;
  std::u16string line;
  bool any = false;
  bool ended = false;
  if (GetConsoleMode(in, &mode)) {
    wchar_t block[1024];
    DWORD got;
    while (!ended && line.size() <= max_units &&
           ReadConsoleW(in, block, 1024, &got, nullptr) && got > 0) {
      any = true;
      const wchar_t* end = std::find(block, block + got, L'\n');
      ended = end != block + got;
      line.append(reinterpret_cast<const char16_t*>(block), static_cast<size_t>(end - block));
    }
  } else {
    // Every unit takes at most three bytes: past this many the line is
    // certainly too long, and the rest of it is never read.
    const size_t max_bytes = 3 * (max_units + 1);
    std::string bytes;
    char block[4096];
    DWORD got;
    while (!ended && bytes.size() <= max_bytes &&
           ReadFile(in, block, sizeof block, &got, nullptr) && got > 0) {
      any = true;
      const char* end = std::find(block, block + got, '\n');
      ended = end != block + got;
      bytes.append(block, static_cast<size_t>(end - block));
    }
    if (bytes.size() > max_bytes) bytes.resize(max_bytes);
    line = DecodeUtf8(bytes);
  }
  if (!any) return std::nullopt;
  // Only a carriage return right before the line feed is part of the break.
  if (ended && !line.empty() && line.back() == u'\r') line.pop_back();
  if (line.size() > max_units + 1) line.resize(max_units + 1);
  return line;
}

bool Win32System::TellIfReportLost(std::u16string_view program) const {
  if (report_error_.empty()) return false;
  std::u16string line(program);
  line += u": cannot write the report: " + report_error_ + u"\r\n";
  Win32StandardError().Write(line);
  return true;
}

void Win32StandardError::Write(std::u16string_view text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode, written;
  if (GetConsoleMode(err, &mode)) {
    WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  } else {
    const std::string bytes = EncodeUtf8(text);
    WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}

std::vector<std::u16string> CommandLineWords(int argc, wchar_t** argv) {
  std::vector<std::u16string> words;
  for (int i = 0; i < argc; ++i) {
    const std::wstring word(argv[i]);
    words.emplace_back(word.begin(), word.end());
  }
  return words;
}

void Win32System::Flush() {
  size_t done = 0;
  while (done < out_bytes_.size()) {
    DWORD written = 0;
    if (!WriteFile(out_, out_bytes_.data() + done,
                   static_cast<DWORD>(out_bytes_.size() - done), &written, nullptr) ||
        written == 0) {
      if (report_error_.empty()) report_error_ = ErrorText(GetLastError());
      break;
    }
    done += written;
  }
  out_bytes_.clear();
}

}  // namespace kestrel
