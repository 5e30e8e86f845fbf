// The Win32 file layer on the real API (under Wine in the tests): full
// paths and same files.
#include "platform/platform_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/platform_path.h"
#include "../../tests/scratch.h"
#include "publish/platform_win32.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using Scratch = testing::ScratchDir;
using testing::U;
using testing::WriteFile;

TEST(Win32Platform, FullPathsAndSameFiles) {
  Scratch dir;
  // Both files hold the same byte, so SameFile cannot give the right answers below by comparing
  // contents.
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "a");
  // A second name for the file `a`; the SameFile check on it means nothing unless the link was
  // made, hence ASSERT.
  ASSERT_TRUE(CreateHardLinkW((dir / "hard").c_str(), (dir / "a").c_str(), nullptr));
  Win32Platform platform;
  EXPECT_EQ(platform.FullPath(U(dir / "a")), U(dir / "a"));
  // The test creates no such file: a relative path is completed from the current directory.
  EXPECT_EQ(platform.FullPath(u"x\\y.exe"), U(fs::current_path() / "x" / "y.exe"));
  EXPECT_EQ(platform.FullPath(u""), std::nullopt);
  EXPECT_TRUE(platform.SameFile(U(dir / "a"), U(dir / "hard")));
  EXPECT_FALSE(platform.SameFile(U(dir / "a"), U(dir / "b")));
  // A missing file is not even the same as itself.
  EXPECT_FALSE(platform.SameFile(U(dir / "none"), U(dir / "none")));
}

}  // namespace
}  // namespace kestrel
