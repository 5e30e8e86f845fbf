// Answers profile queries with the real Windows API, for the differential
// test of the Linux reader. Reads a UTF-8 file of tab-separated queries:
//   S <path> <section> <key> <default> <buffer size>
//   I <path> <section> <key> <default>
// and prints one line per query: "S" and the result's UTF-16 units in hex,
// or "I" and the unsigned result.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/text.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string s = kestrel::DecodeUtf8(utf8);
  return std::wstring(s.begin(), s.end());
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto f = Fields(line);
    if (f.size() >= 5 && f[0] == "I") {
      const UINT v = GetPrivateProfileIntW(Wide(f[2]).c_str(), Wide(f[3]).c_str(),
                                           std::stoi(f[4]), Wide(f[1]).c_str());
      std::printf("I %u\n", v);
    } else if (f.size() >= 6 && f[0] == "S") {
      const DWORD size = static_cast<DWORD>(std::stoul(f[5]));
      std::vector<wchar_t> buffer(size + 1, L'\0');
      const DWORD n = GetPrivateProfileStringW(
          Wide(f[2]).c_str(), Wide(f[3]).c_str(), Wide(f[4]).c_str(),
          buffer.data(), size, Wide(f[1]).c_str());
      std::printf("S");
      for (DWORD i = 0; i < n && i < size; ++i)
        std::printf(" %04X", static_cast<unsigned>(buffer[i]));
      std::printf("\n");
    } else {
      std::printf("?\n");
    }
  }
  return 0;
}
