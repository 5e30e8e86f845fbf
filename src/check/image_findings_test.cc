// What the dry run says of the image: signature, CheckSum, entries that
// write into either, and Old bytes that occur elsewhere; exact messages.
#include "check/image_findings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"
#include "text/text.h"

namespace kestrel {
namespace {

constexpr char16_t kImage[] = u"/fw/A12.exe";
// The PE signature stands at 0x80; its 4 bytes and the 20-byte COFF header put the optional header
// at 0x98.
constexpr size_t kOptional = 0x80 + 24;
constexpr size_t kChecksumAt = kOptional + 64;             // 0xD8
// In a PE32 optional header the data directories start at 96 and take 8 bytes each, so directory
// 4, the certificate table, is at 96 + 4 * 8 = 128.
constexpr size_t kCertificateEntryAt = kOptional + 128;    // 0x118

// One section, .text VA 0x401000 at 0x200; byte i holds i & 0xFF past the
// headers; 16 data directories; signed with a table of 0x100 bytes at 0x500
// when asked; its CheckSum set right when asked.
std::string Image(bool is_signed, bool checksum) {
  std::string image = testing::BuildPe(0x400000, {});
  // The section count in the COFF header, then the virtual size, address, raw size and raw offset
  // of the one section header. That header follows the 24 bytes before the optional header and its
  // own 224: 0x80 + 248.
  testing::PutLe(&image, 0x80 + 6, 1, 2);
  testing::PutLe(&image, 0x80 + 248 + 8, 0x200, 4);
  testing::PutLe(&image, 0x80 + 248 + 12, 0x1000, 4);
  testing::PutLe(&image, 0x80 + 248 + 16, 0x200, 4);
  testing::PutLe(&image, 0x80 + 248 + 20, 0x200, 4);
  // The number of data directories; directory 4 exists for a reader only if this is above 4.
  testing::PutLe(&image, kOptional + 92, 16, 4);
  const size_t headers = image.size();
  image.resize(0x600);
  // The pattern repeats after 256 bytes, so 10 11 stands at 0x210, 0x310, 0x410 and 0x510: the 4
  // occurrences that the messages below expect.
  for (size_t i = headers; i < image.size(); ++i) image[i] = static_cast<char>(i & 0xFF);
  if (is_signed) {
    // The certificate entry holds a file offset, not a virtual address as other directories do,
    // and then a size.
    testing::PutLe(&image, kCertificateEntryAt, 0x500, 4);
    testing::PutLe(&image, kCertificateEntryAt + 4, 0x100, 4);
  }
  if (checksum) {
    // The sum has to come last, since a later write to the image would make it stale.
    MemoryFile file(&image);
    testing::PutLe(&image, kChecksumAt, ComputePeChecksum(file, kChecksumAt), 4);
  }
  return image;
}

// The code is compared by its printed name; `entry` is nullopt for a finding about the whole
// image.
struct Expected {
  std::string code;
  std::optional<EntryNumber> entry;
  std::u16string message;  // checked when not empty
};

TEST(FindImageFindings, Table) {
  const std::string plain = Image(false, false);
  const std::string valid = Image(false, true);
  // MemoryFile takes a pointer to a string that is not const, so it gets a copy and `valid` stays
  // const.
  std::string valid_bytes = valid;
  MemoryFile valid_file(&valid_bytes);
  const uint32_t valid_sum = ReadPeIntegrity(valid_file)->checksum;
  std::string patched = valid;
  // VA 0x401010 is 0x10 into .text, whose raw bytes start at 0x200, hence 0x210. These are the
  // bytes that `apply` writes, so patched_sum is the sum a message must give for the copy.
  patched[0x210] = '\xEB';
  patched[0x211] = '\x0C';
  MemoryFile patched_file(&patched);
  const uint32_t patched_sum = ComputePeChecksum(patched_file, kChecksumAt);
  std::string stale = valid;
  // The pattern has 00 here. Changing it without setting the CheckSum again makes the stored sum
  // wrong before any fix is applied.
  stale[0x300] = '\x01';
  const std::u16string apply = u"Addr1=VA:00401010\nOld1=10 11\nNew1=EB 0C\n";
  // In the row with three entries, New1 at 0xD6 touches the CheckSum with its third byte alone.
  // New2 at 0x11C clears the 01 in the table's size, stored as 00 01 00 00. New3 at 0x4FF writes
  // back the FF before the table and changes 00 to 01 at 0x500, inside it.
  const struct {
    const char* name;
    std::string image;
    std::u16string database;
    std::vector<Expected> findings;
  } cases[] = {
      // A CheckSum only the image's own matter, not set or stale already,
      // is not said: a note on every image teaches people to skip notes.
      {"no CheckSum, a unique Old", plain, u"[A12]\nCount=1\nAddr1=FA:0\nOld1=4D 5A\nNew1=4D 5B\n",
       {}},
      // Two words swapped: the sum of the words stays.
      {"a valid CheckSum the fixes leave valid", valid,
       u"[A12]\nCount=1\nAddr1=VA:00401010\nOld1=10 11 12 13\nNew1=12 13 10 11\n",
       {{"KC904", 1, u""}}},
      {"a valid CheckSum the fixes make stale", valid, u"[A12]\nCount=1\n" + apply,
       {{"KC904", 1,
         u"Old1 (10 11) occurs 4 times in the image, also at file offset 00000310: a shifted "
         u"address would match too"},
        {"KC902", std::nullopt,
         u"the PE CheckSum is " + Hex(valid_sum, 8) + u" (valid); in the copy it is " +
             Hex(valid_sum, 8) + u" (stale: the bytes give " + Hex(patched_sum, 8) +
             u"): these fixes make it stale, and kestrel writes only the database's bytes"}}},
      {"a CheckSum stale before any fix", stale, u"[A12]\nCount=1\n" + apply,
       {{"KC904", 1, u""}}},
      {"a valid CheckSum and a run that fails", valid,
       u"[A12]\nCount=1\nAddr1=FA:0\nOld1=4D 00\nNew1=4D 5B\n", {}},
      {"a signed image", Image(true, false), u"[A12]\nCount=1\nAddr1=FA:0\nOld1=4D 5A\nNew1=4D 5B\n",
       {{"KC901", std::nullopt,
         u"the image is signed (a certificate table at file offset 00000500, 256 bytes): the "
         u"copy's Authenticode signature will not verify"}}},
      {"entries writing into the CheckSum, the certificate entry and table", Image(true, false),
       u"[A12]\nCount=3\nAddr1=FA:D6\nOld1=00 00 00\nNew1=01 02 03\n"
       u"Addr2=FA:11C\nOld2=00 01\nNew2=00 00\n"
       u"Addr3=FA:4FF\nOld3=FF 00\nNew3=FF 01\n",
       {{"KC903", 1,
         u"New1 at file offset 000000D6, 3 bytes changes the PE CheckSum field at file offset "
         u"000000D8, 4 bytes"},
        {"KC904", 1, u""},  // zeros are everywhere in the headers
        {"KC903", 2,
         u"New2 at file offset 0000011C, 2 bytes changes the certificate table entry (data "
         u"directory 4) at file offset 00000118, 8 bytes"},
        {"KC904", 2, u""},
        {"KC903", 3,
         u"New3 at file offset 000004FF, 2 bytes changes the certificate table that signs the "
         u"image at file offset 00000500, 256 bytes"},
        {"KC904", 3, u""},
        {"KC901", std::nullopt, u""}}},
      {"an entry over the CheckSum that writes its bytes back as they are", Image(true, false),
       u"[A12]\nCount=1\nAddr1=FA:D6\nOld1=00 00 00 00 00 00\nNew1=01 02 00 00 00 00\n",
       {{"KC904", 1, u""}, {"KC901", std::nullopt, u""}}},
      {"a mismatch whose Old is elsewhere", plain,
       u"[A12]\nCount=1\nAddr1=FA:220\nOld1=10 11\nNew1=EB 0C\n",
       {{"KC904", 1,
         u"Old1 (10 11) is not at file offset 00000220 but occurs 4 times in the image, first "
         u"at file offset 00000210: is the address shifted?"}}},
      {"not a PE image: nothing to say of it", "MZ" + std::string(0x100, '\x11'),
       u"[A12]\nCount=1\nAddr1=FA:0\nOld1=4D 5A\nNew1=4D 5B\n", {}},
  };
  // Gathers the codes seen in the rows for the coverage check after the loop.
  std::set<std::string> shown;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.profile = ProfileFile::FromText(c.database);
    platform.files[kImage] = c.image;
    const DryRun run = DryRunImage(platform, platform, kImage, std::nullopt);
    const std::vector<ImageFinding> findings = FindImageFindings(run);
    // The loop below indexes c.findings by position, so a difference in size has to end the test
    // here.
    ASSERT_EQ(findings.size(), c.findings.size()) << EncodeUtf8(run.report);
    for (size_t i = 0; i < findings.size(); ++i) {
      EXPECT_EQ(EncodeUtf8(CodeName(findings[i].code)), c.findings[i].code) << i;
      shown.insert(EncodeUtf8(CodeName(findings[i].code)));
      EXPECT_EQ(findings[i].entry, c.findings[i].entry) << i;
      if (!c.findings[i].message.empty()) {
        EXPECT_EQ(findings[i].message, c.findings[i].message) << i;
      }
    }
  }
  // Each of the image's codes has a row here.
  for (const FindingCodeInfo& info : kFindingCodes) {
    // An image code added without a row above fails here, because its name is not in `shown`.
    const Code code = info.code;
    if (IsImageCode(code)) {
      EXPECT_EQ(shown.count(EncodeUtf8(CodeName(code))), 1u) << EncodeUtf8(CodeName(code));
    }
  }
}

}  // namespace
}  // namespace kestrel
