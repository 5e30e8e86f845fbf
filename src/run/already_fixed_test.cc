// Which entries of a section a file holds the New bytes of: what tells an
// already fixed file from a wrong one.
#include "run/already_fixed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"
#include "fixdb/binding.h"
#include "platform/sha256.h"
#include "text/text.h"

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
    bool in_place = false;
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
    EXPECT_EQ(state->InPlace(), c.in_place);
    // Unbound: every New byte in place proves nothing more.
    EXPECT_EQ(state->Unproven(), c.in_place);
    EXPECT_EQ(state->Looks(), c.in_place);
    EXPECT_FALSE(state->All());
  }
}

RunPlan PlanOfA12(int32_t count) {
  RunPlan plan;
  plan.parts.base = u"A12";
  plan.database = u"/db/Kestrel.ini";
  plan.count = count;
  return plan;
}

// A file that holds every New byte is the fixed copy of the file a bound
// section was made for only when putting the Old bytes back gives that
// file's Size and SHA256. An unbound section cannot tell it from another
// build that holds the same bytes: it says so, and claims nothing.
TEST(FindFixedState, TheFixedCopyOfTheBoundFileOnly) {
  using Restored = FixedState::Restored;
  // Two pieces of the hash: entry 4 lies across the first piece's end.
  std::string original = Image();
  original.resize(2 * kSha256FileChunk, '\x5A');
  const std::string sha256 = EncodeUtf8(FormatSha256(Sha256OfBytes(original).value()));
  const std::string size = std::to_string(original.size());
  // Entry 3 checks a byte entry 1 wrote: the byte put back there is the one
  // entry 1 checked, not entry 3's Old.
  const std::string entries =
      "Count=4\nAddr1=VA:00401010\nOld1=10 11\nNew1=EB 0C\nAddr2=FA:00000230\nOld2=30\n"
      "New2=90\nAddr3=FA:00000211\nOld3=0C 12\nNew3=0D 12\nAddr4=FA:000FFFFF\n"
      "Old4=FF 5A\nNew4=00 01\n";
  const std::string fixed = With(With(With(original, 0x210, "\xEB\x0D"), 0x230, "\x90"),
                                 0xFFFFF, std::string("\0\1", 2));
  struct Case {
    const char* name;
    std::string binding;
    std::string image;
    Restored restored;
    bool all;
  } cases[] = {
      {"the true fixed copy", "Size=" + size + "\nSHA256=" + sha256 + "\n", fixed,
       Restored::kMatches, true},
      {"the true fixed copy, bound by its SHA256 alone", "SHA256=" + sha256 + "\n", fixed,
       Restored::kMatches, true},
      {"Size differs", "Size=" + size + "\nSHA256=" + sha256 + "\n", fixed + '\0',
       Restored::kSizeDiffers, false},
      {"Size alone differs", "Size=" + size + "\n", fixed.substr(0, fixed.size() - 1),
       Restored::kSizeDiffers, false},
      {"Size alone matches", "Size=" + size + "\n", fixed, Restored::kMatches, true},
      {"SHA256 differs with the New bytes in place",
       "Size=" + size + "\nSHA256=" + sha256 + "\n", With(fixed, 0x1FFFFF, "\x01"),
       Restored::kSha256Differs, false},
      {"SHA256 alone differs: a byte beside an entry changed", "SHA256=" + sha256 + "\n",
       With(fixed, 0x213, "\x14"), Restored::kSha256Differs, false},
      {"an unbound section: the New bytes alone prove nothing", "",
       With(fixed, 0x1FFFFF, "\x01"), Restored::kUnbound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.profile = ProfileFile::FromBytes("[A12]\n" + c.binding + entries);
    std::string image = c.image;
    MemoryFile file(&image);
    const std::optional<FixedState> state = FindFixedState(platform, file, PlanOfA12(4));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->applied, (std::vector<EntryNumber>{1, 2, 3, 4}));
    EXPECT_TRUE(state->InPlace());
    EXPECT_EQ(state->restored, c.restored);
    const bool unbound = c.restored == Restored::kUnbound;
    EXPECT_EQ(state->All(), c.all);
    EXPECT_EQ(state->Unproven(), unbound);
    EXPECT_EQ(state->Looks(), c.all || unbound);
    EXPECT_EQ(state->Neither(), !c.all && !unbound);
  }

  // Not every New byte in place: no claim either way, and the file is not
  // hashed.
  FakePlatform platform;
  platform.profile = ProfileFile::FromBytes("[A12]\nSHA256=" + sha256 + "\n" + entries);
  std::string image = With(original, 0x210, "\xEB\x0D");
  MemoryFile file(&image);
  CountingFile counted(file);
  const std::optional<FixedState> state = FindFixedState(platform, counted, PlanOfA12(4));
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->not_applied, (std::vector<EntryNumber>{2, 4}));
  EXPECT_EQ(state->restored, Restored::kUnbound);
  EXPECT_FALSE(state->All());
  EXPECT_FALSE(state->Looks());
  EXPECT_FALSE(state->Neither());
  EXPECT_LT(counted.read(), 1024u);
}

}  // namespace
}  // namespace kestrel
