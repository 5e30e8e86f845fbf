#include "run/path_parts.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(SplitPath, Table) {
  struct Case {
    std::u16string path, drive, directory, base, extension, fixed;
  } cases[] = {
      {u"C:\\fw\\A12.exe", u"C:", u"\\fw\\", u"A12", u".exe", u"C:\\fw\\A12_Fixed.exe"},
      {u"C:\\fw\\A12.rom.exe", u"C:", u"\\fw\\", u"A12.rom", u".exe",
       u"C:\\fw\\A12.rom_Fixed.exe"},
      {u"C:\\fw.d\\A12", u"C:", u"\\fw.d\\", u"A12", u"", u"C:\\fw.d\\A12_Fixed"},
      {u"/tmp/fw/A12.exe", u"", u"/tmp/fw/", u"A12", u".exe", u"/tmp/fw/A12_Fixed.exe"},
      {u"dir\\sub/A12.exe", u"", u"dir\\sub/", u"A12", u".exe", u"dir\\sub/A12_Fixed.exe"},
      {u"A12.exe", u"", u"", u"A12", u".exe", u"A12_Fixed.exe"},
      {u"A12", u"", u"", u"A12", u"", u"A12_Fixed"},
      {u".bashrc", u"", u"", u"", u".bashrc", u"_Fixed.bashrc"},
      {u"dir/", u"", u"dir/", u"", u"", u"dir/_Fixed"},
      {u"C:A12.exe", u"C:", u"", u"A12", u".exe", u"C:A12_Fixed.exe"},
      {u"A12.", u"", u"", u"A12", u".", u"A12_Fixed."},
      {u"", u"", u"", u"", u"", u"_Fixed"},
      {u"x/" + std::u16string(255, u'b') + u".exe", u"", u"x/", std::u16string(255, u'b'),
       u".exe", u"x/" + std::u16string(255, u'b') + u"_Fixed.exe"},
  };
  for (const Case& c : cases) {
    const auto split = SplitPath(c.path);
    ASSERT_TRUE(split.has_value()) << c.path.size();
    const PathParts& parts = *split;
    EXPECT_EQ(parts.drive, c.drive) << c.path.size();
    EXPECT_EQ(parts.directory, c.directory) << c.path.size();
    EXPECT_EQ(parts.base, c.base) << c.path.size();
    EXPECT_EQ(parts.extension, c.extension) << c.path.size();
    EXPECT_EQ(FixedName(parts), c.fixed) << c.path.size();
  }
}

TEST(SplitPath, APartOver255IsRefused) {
  const std::u16string too_long[] = {
      u"C:x/" + std::u16string(256, u'b'),
      u"C:" + std::u16string(255, u'd') + u"/a.exe",
      u"a." + std::u16string(255, u'e'),
  };
  for (const std::u16string& path : too_long) EXPECT_FALSE(SplitPath(path)) << path.size();
}

}  // namespace
}  // namespace kestrel
