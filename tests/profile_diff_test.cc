// Differential test of the Linux profile reader against the real Windows
// profile API (run under Wine through a small probe program). Each row is
// a database file and one query; the expected answer is what Windows gives.
// The Linux reader must give it, and so must the API under Wine unless the
// row says where Wine is known to differ.
//
// KESTREL_PROBE names the probe; KESTREL_RUNNER the program that runs it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "profile/profile.h"
#include "text/text.h"

namespace fs = std::filesystem;

namespace kestrel {
namespace {

struct Row {
  const char* name;
  std::string file;
  char kind;  // 'S' string, 'I' integer
  std::string section, key;
  std::string default_value = "";  // S: the default text; I: the default number
  size_t size = 128;
  std::string windows;  // S: the UTF-8 text; I: the number in decimal
  const char* wine_note = nullptr;
  std::string wine = "";  // what Wine answers, when it is known to differ
};

std::string Answer(const Row& r, const ProfileFile& file) {
  if (r.kind == 'I') {
    return std::to_string(static_cast<int32_t>(
        ProfileInt(file, DecodeUtf8(r.section), DecodeUtf8(r.key),
                   std::stoi(r.default_value))));
  }
  return EncodeUtf8(ProfileString(file, DecodeUtf8(r.section), DecodeUtf8(r.key),
                                  DecodeUtf8(r.default_value), r.size));
}

// Turns a probe line ("S 0041 0042" or "I 4294967293") into the same form.
std::string ProbeAnswer(char kind, const std::string& line) {
  std::istringstream in(line.substr(std::min<size_t>(line.size(), 1)));
  if (kind == 'I') {
    unsigned long long v = 0;
    in >> v;
    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(v)));
  }
  std::u16string text;
  std::string unit;
  while (in >> unit) text.push_back(static_cast<char16_t>(std::stoul(unit, nullptr, 16)));
  return EncodeUtf8(text);
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"LF", "[s]\nk=v\n", 'S', "s", "k", "", 128, "v"},
      {"CRLF", "[s]\r\nk=v\r\nj=w", 'S', "s", "j", "", 128, "w"},
      {"lone CR", "[s]\rk=v\rj=w\r", 'S', "s", "j", "", 128, "w"},
      {"no final break", "[s]\nk=v", 'S', "s", "k", "", 128, "v"},
      {"indentation", "\n  [s]\n\n \t k=v\n", 'S', "s", "k", "", 128, "v"},
      {"comment", "[s]\n ;k=v\n", 'S', "s", "k", "dflt", 128, "dflt"},
      {"hash key", "[s]\n#k=1\n", 'S', "s", "#k", "", 128, "1"},
      {"section trimmed", "[  sec  ]\nk=v\n", 'S', "sec", "k", "", 128, "v"},
      {"inner space kept", "[a b]\nk=v\n", 'S', "a  b", "k", "d", 128, "d"},
      // Windows ends a section name at its first "]" and takes a header with
      // no "]" to the end of the line; Wine 8 does neither. The Linux reader
      // follows Windows, where the tool's users run it.
      {"first ]", "[a]b]\nk=v\n", 'S', "a", "k", "", 128, "v",
       "Wine does not end the name at the first ]", ""},
      {"no ]", "[sec\nk=v\n", 'S', "sec", "k", "", 128, "v",
       "Wine takes no header without ]", ""},
      {"junk after ]", "[sec] junk\nk=v\n", 'S', "sec", "k", "", 128, "v"},
      {"key after ]", "[sec]k=v\n", 'S', "sec", "k", "d", 128, "d"},
      {"z[sec]", "z[sec]\nk=v\n", 'S', "sec", "k", "d", 128, "d"},
      {"before any section", "k=v\n[s]\n", 'S', "s", "k", "d", 128, "d"},
      {"key trimmed", "[s]\n  key  = v\n", 'S', "s", "key", "", 128, "v"},
      {"later =", "[s]\nk=a=b\n", 'S', "s", "k", "", 128, "a=b"},
      {"no =", "[s]\nk\n", 'S', "s", "k", "d", 128, "d"},
      {"case", "[A12]\nCOUNT=2\n", 'S', "a12", "count", "", 128, "2"},
      {"quotes in names", "[\"s\"]\n\"k\"=v\n", 'S', "\"s\"", "\"k\"", "", 128, "v"},
      {"first section", "[s]\nk=1\n[t]\n[S]\nj=3\n", 'S', "s", "j", "d", 128, "d"},
      {"first key", "[s]\nK=1\nk=2\n", 'S', "s", "k", "", 128, "1"},
      {"value trimmed", "[s]\nk= \t a b \t\n", 'S', "s", "k", "", 128, "a b"},
      {"quotes removed", "[s]\nk=\"  v  \"\n", 'S', "s", "k", "", 128, "  v  "},
      {"single quotes", "[s]\nk='v'\n", 'S', "s", "k", "", 128, "v"},
      {"mismatched quotes", "[s]\nk=\"v'\n", 'S', "s", "k", "", 128, "\"v'"},
      {"lone quote", "[s]\nk=\"\n", 'S', "s", "k", "", 128, "\""},
      {"empty quotes", "[s]\nk=\"\"\n", 'S', "s", "k", "d", 128, ""},
      {"no inline comment", "[s]\nk=v ; note\n", 'S', "s", "k", "", 128, "v ; note"},
      {"empty value", "[s]\nk=   \n", 'S', "s", "k", "dflt", 128, ""},
      {"missing: default", "[s]\n", 'S', "s", "k", " d f  ", 128, " d f"},
      {"missing section", "[s]\nk=v\n", 'S', "t", "k", "", 128, ""},
      {"cut to size-1", "[s]\nk=abcdef\n", 'S', "s", "k", "", 4, "abc"},
      {"Addr buffer", "[s]\nAddr1=VA:00000000000012\n", 'S', "s", "Addr1", "", 16,
       "VA:000000000000"},
      {"int plain", "[s]\nn=42\n", 'I', "s", "n", "-1", 0, "42"},
      {"int spaces", "[s]\nn=  42\n", 'I', "s", "n", "-1", 0, "42"},
      {"int plus", "[s]\nn=+42\n", 'I', "s", "n", "-1", 0, "42"},
      {"int quoted", "[s]\nn=\"12\"\n", 'I', "s", "n", "-1", 0, "12"},
      {"int negative", "[s]\nn=-3\n", 'I', "s", "n", "-1", 0, "-3"},
      {"int trailing", "[s]\nn=42abc\n", 'I', "s", "n", "-1", 0, "42"},
      {"int 1 2", "[s]\nn=1 2\n", 'I', "s", "n", "-1", 0, "1"},
      {"int 1.5", "[s]\nn=1.5\n", 'I', "s", "n", "-1", 0, "1"},
      {"int abc", "[s]\nn=abc\n", 'I', "s", "n", "-1", 0, "0"},
      {"int - 42", "[s]\nn=- 42\n", 'I', "s", "n", "-1", 0, "0"},
      {"int --1", "[s]\nn=--1\n", 'I', "s", "n", "-1", 0, "0"},
      {"int 017", "[s]\nn=017\n", 'I', "s", "n", "-1", 0, "17"},
      {"int 0x1A", "[s]\nn=0x1A\n", 'I', "s", "n", "-1", 0, "26"},
      {"int 0o17", "[s]\nn=0o17\n", 'I', "s", "n", "-1", 0, "15"},
      {"int 0b101", "[s]\nn=0b101\n", 'I', "s", "n", "-1", 0, "5"},
      {"int 0X1A", "[s]\nn=0X1A\n", 'I', "s", "n", "-1", 0, "0"},
      {"int wraps", "[s]\nn=4294967297\n", 'I', "s", "n", "-1", 0, "1"},
      {"int empty", "[s]\nn=\n", 'I', "s", "n", "-1", 0, "-1"},
      {"int missing", "[s]\n", 'I', "s", "n", "-1", 0, "-1"},
      {"int no file", "", 'I', "s", "n", "-1", 0, "-1"},
  };
  return rows;
}

TEST(ProfileDifferential, LinuxReaderGivesTheWindowsAnswers) {
  for (const Row& r : Rows()) {
    EXPECT_EQ(Answer(r, ProfileFile::FromBytes(r.file)), r.windows) << r.name;
  }
}

TEST(ProfileDifferential, RealApiAgrees) {
  const char* probe = std::getenv("KESTREL_PROBE");
  const char* runner = std::getenv("KESTREL_RUNNER");
  if (!probe || !runner) GTEST_SKIP() << "KESTREL_PROBE/KESTREL_RUNNER not set";
  char tmpl[] = "/tmp/kestrel-probe-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  std::string queries;
  const auto& rows = Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const fs::path ini = dir / ("db" + std::to_string(i) + ".ini");
    if (!r.file.empty()) std::ofstream(ini, std::ios::binary) << r.file;
    // Wine maps the Unix root to drive Z:.
    std::string win = "Z:" + ini.string();
    for (char& c : win)
      if (c == '/') c = '\\';
    // Appended piece by piece: gcc 12 at -O3 warns (-Wrestrict) about
    // `"\t" + std::to_string(...)`.
    queries += r.kind;
    for (const std::string& field : {win, r.section, r.key, r.default_value}) {
      queries += '\t';
      queries += field;
    }
    if (r.kind == 'S') {
      queries += '\t';
      queries += std::to_string(r.size);
    }
    queries += '\n';
  }
  std::ofstream(dir / "queries.txt", std::ios::binary) << queries;
  const std::string command = std::string(runner) + " " + probe + " " +
                              (dir / "queries.txt").string() + " 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::vector<std::string> lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out)) {
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  ::pclose(out);
  ASSERT_EQ(lines.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const std::string api = ProbeAnswer(r.kind, lines[i]);
    if (r.wine_note) {
      EXPECT_EQ(api, r.wine) << r.name << ": " << r.wine_note;
    } else {
      EXPECT_EQ(api, r.windows) << r.name;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrel
