// Checks the 32-bit release, which this machine cannot run: it must be a
// PE32 console image for i386 that imports only DLLs Windows itself ships.
// Its headers are read with the tool's own image map.
//
// KESTREL_RELEASE_EXE names the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "image/image_map.h"

namespace kestrel {
namespace {

class StringFile : public File {
 public:
  explicit StringFile(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
    if (offset >= bytes_.size()) return 0;
    const size_t n = std::min<uint64_t>(size, bytes_.size() - offset);
    bytes_.copy(reinterpret_cast<char*>(data), n, static_cast<size_t>(offset));
    return n;
  }
  bool WriteAt(uint64_t, const uint8_t*, size_t) override { return false; }
  uint64_t Size() const override { return bytes_.size(); }
  uint32_t Le(uint64_t at, size_t width) {
    uint8_t b[4] = {};
    ReadAt(at, b, width);
    return b[0] | (b[1] << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  }
  std::string CString(uint64_t at) {
    std::string s;
    for (uint8_t c; ReadAt(at++, &c, 1) == 1 && c != 0 && s.size() < 256;)
      s.push_back(static_cast<char>(c));
    return s;
  }

 private:
  std::string bytes_;
};

TEST(ReleaseImage, IsAPe32ConsoleProgramWithOnlySystemImports) {
  const char* path = std::getenv("KESTREL_RELEASE_EXE");
  if (!path) GTEST_SKIP() << "KESTREL_RELEASE_EXE is not set";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  StringFile file(bytes.str());

  ASSERT_EQ(file.Le(0, 2), 0x5A4Du);  // MZ
  const uint32_t nt = file.Le(60, 4);
  ASSERT_EQ(file.Le(nt, 4), 0x00004550u);       // PE\0\0
  EXPECT_EQ(file.Le(nt + 4, 2), 0x014Cu);       // i386
  EXPECT_TRUE(file.Le(nt + 22, 2) & 0x0002);    // executable image
  const uint64_t opt = nt + 24;
  ASSERT_EQ(file.Le(opt, 2), 0x010Bu);          // PE32, not PE32+
  EXPECT_EQ(file.Le(opt + 68, 2), 3u);          // console subsystem

  ImageMap map;
  ASSERT_EQ(LoadImageMap(file, &map), LoadImageResult::kLoaded);
  const uint32_t import_rva = file.Le(opt + 104, 4);
  ASSERT_NE(import_rva, 0u);
  const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "user32.dll",
                                        "advapi32.dll", "ntdll.dll", "bcrypt.dll"};
  std::set<std::string> imported;
  for (uint32_t i = 0;; ++i) {
    const auto descriptor = VirtualToFileOffset(map, map.image_base + import_rva + i * 20);
    ASSERT_TRUE(descriptor.has_value());
    const uint32_t name_rva = file.Le(*descriptor + 12, 4);
    if (name_rva == 0) break;
    const auto name = VirtualToFileOffset(map, map.image_base + name_rva);
    ASSERT_TRUE(name.has_value());
    std::string dll = file.CString(*name);
    std::transform(dll.begin(), dll.end(), dll.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    imported.insert(dll);
  }
  EXPECT_TRUE(imported.count("kernel32.dll"));
  for (const std::string& dll : imported)
    EXPECT_TRUE(system.count(dll)) << dll << " is not a Windows system DLL";
}

}  // namespace
}  // namespace kestrel
