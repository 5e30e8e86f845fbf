// What tests write files with: a scratch directory of their own, removed
// at the end, and a whole file read or written at once.
#ifndef KESTREL_TESTS_SCRATCH_H_
#define KESTREL_TESTS_SCRATCH_H_

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrel::testing {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// A fresh directory in the system's temporary folder, named after what it
// is for, and removed with everything in it at the end: files a test made
// read-only or hidden, and the directory itself made unwritable, included.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& purpose = "test") {
#ifdef _WIN32
    static int counter = 0;
    path_ = fs::temp_directory_path() / ("kestrel-" + purpose + "-" +
                                         std::to_string(GetCurrentProcessId()) + "-" +
                                         std::to_string(counter++));
    fs::create_directories(path_);
#else
    std::string name = "/tmp/kestrel-" + purpose + "-XXXXXX";
    if (::mkdtemp(name.data())) path_ = name;
#endif
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
#ifdef _WIN32
    for (const auto& e : fs::directory_iterator(path_, ec))
      SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // The names in it, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

}  // namespace kestrel::testing

#endif  // KESTREL_TESTS_SCRATCH_H_
