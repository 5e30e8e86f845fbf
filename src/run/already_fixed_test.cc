// Which entries of a section a file holds the New bytes of: what tells an
// already fixed file from a wrong one.
#include "run/already_fixed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"

namespace kestrel {
namespace {

// .text at VA 0x401000 holds file 0x200..0x2FF; .bss at VA 0x402000 has no
// bytes in the file. The image is 1 MiB, its bytes their offsets' low byte.
std::string Image() {
  std::string image = testing::BuildPe(0x400000, {{0x100, 0x1000, 0x100, 0x200, ".text"},
                                                  {0x100, 0x2000, 0, 0, ".bss"}});
  const size_t headers = image.size();
  image.resize(size_t{1} << 20);
  for (size_t i = headers; i < image.size(); ++i) image[i] = static_cast<char>(i & 0xFF);
  return image;
}

std::string With(std::string image, size_t at, const std::string& bytes) {
  image.replace(at, bytes.size(), bytes);
  return image;
}

// Reads through to a file and counts the bytes it reads.
class CountingFile : public File {
 public:
  explicit CountingFile(File& file) : file_(file) {}
  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
    const size_t got = file_.ReadAt(offset, data, size);
    read_ += got;
    return got;
  }
  bool WriteAt(uint64_t, const uint8_t*, size_t) override { return false; }
  uint64_t Size() const override { return file_.Size(); }
  uint64_t read() const { return read_; }

 private:
  File& file_;
  uint64_t read_ = 0;
};

TEST(FindFixedState, EntriesByWhetherTheirNewBytesAreInPlace) {
  const std::u16string two =
      u"[A12]\nCount=2\nAddr1=VA:00401010\nOld1=10 11\nNew1=EB 0C\n"
      u"Addr2=FA:00000230\nOld2=30\nNew2=90\n";
  struct Case {
    const char* name;
    std::u16string database;
    std::string image;
    std::optional<std::vector<EntryNumber>> applied;  // nullopt: no state
    std::vector<EntryNumber> not_applied = {};
    bool all = false;
  } cases[] = {
      {"both in place", two, With(With(Image(), 0x210, "\xEB\x0C"), 0x230, "\x90"), {{1, 2}}, {},
       true},
      {"the first only", two, With(Image(), 0x210, "\xEB\x0C"), {{1}}, {2}},
      {"neither: a wrong file", two, Image(), {{}}, {1, 2}},
      {"half of an entry's bytes", two, With(With(Image(), 0x210, "\xEB"), 0x230, "\x90"), {{2}},
       {1}},
      {"a later entry writes over an earlier one: the bytes it leaves count",
       u"[A12]\nCount=2\nAddr1=FA:00000240\nOld1=40 41\nNew1=01 02\n"
       u"Addr2=FA:00000241\nOld2=02\nNew2=03\n",
       With(Image(), 0x240, "\x01\x03"), {{1, 2}}, {}, true},
      {"and the earlier one's own bytes there are not what a run leaves",
       u"[A12]\nCount=2\nAddr1=FA:00000240\nOld1=40 41\nNew1=01 02\n"
       u"Addr2=FA:00000241\nOld2=02\nNew2=03\n",
       With(Image(), 0x240, "\x01\x02"), {{}}, {1, 2}},
      {"a VA that no section holds is not in place",
       u"[A12]\nCount=2\nAddr1=VA:00401010\nOld1=10\nNew1=EB\nAddr2=VA:00402000\nOld2=00\n"
       u"New2=01\n",
       With(Image(), 0x210, "\xEB"), {{1}}, {2}},
      {"an entry that ends at the file's last byte is in place",
       u"[A12]\nCount=1\nAddr1=FA:000FFFFE\nOld1=FE FF\nNew1=01 02\n",
       With(Image(), 0xFFFFE, "\x01\x02"), {{1}}, {}, true},
      {"bytes past the end are not in place",
       u"[A12]\nCount=1\nAddr1=FA:000FFFFF\nOld1=FF 00\nNew1=01 02\n", Image(), {{}}, {1}},
      {"an entry that changes nothing is in neither list",
       u"[A12]\nCount=2\nAddr1=FA:00000000\nOld1=4D 5A\nNew1=4D\nAddr2=VA:00401010\n"
       u"Old2=10\nNew2=EB\n",
       With(Image(), 0x210, "\xEB"), {{2}}, {}, true},
      {"an entry that cannot be read: no state",
       u"[A12]\nCount=2\nAddr1=VA:00401010\nOld1=10\nNew1=EB\nAddr2=FA\n",
       With(Image(), 0x210, "\xEB"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.profile = ProfileFile::FromText(c.database);
    std::string image = c.image;
    MemoryFile file(&image);
    CountingFile counted(file);
    RunPlan plan;
    plan.parts.base = u"A12";
    plan.database = u"/db/Kestrel.ini";
    plan.count = static_cast<int32_t>(ProfileInt(platform.profile, u"A12", u"Count", 0));
    const std::optional<FixedState> state = FindFixedState(platform, counted, plan);
    ASSERT_EQ(state.has_value(), c.applied.has_value());
    // The section table and the entries' bytes, never the whole file.
    EXPECT_LT(counted.read(), 1024u);
    if (!state) continue;
    EXPECT_EQ(state->applied, *c.applied);
    EXPECT_EQ(state->not_applied, c.not_applied);
    EXPECT_EQ(state->All(), c.all);
  }
}

}  // namespace
}  // namespace kestrel
