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

// `image` with a base relocation table of `entries` for page RVA 0x1000,
// laid over .text at RVA 0x1100 (file offset 0x300), then `block_size` 0
// when `cut`; Characteristics and DllCharacteristics as given.
std::string WithRelocations(std::string image, const std::vector<uint16_t>& entries,
                            uint16_t characteristics, uint16_t dll_characteristics,
                            bool cut = false) {
  const size_t table = 0x300;
  testing::PutLe(&image, table, 0x1000, 4);
  testing::PutLe(&image, table + 4, 8 + 2 * entries.size(), 4);
  for (size_t i = 0; i < entries.size(); ++i) testing::PutLe(&image, table + 8 + 2 * i, entries[i], 2);
  size_t size = 8 + 2 * entries.size();
  if (cut) {
    testing::PutLe(&image, table + size, 0x1000, 4);
    testing::PutLe(&image, table + size + 4, 0, 4);
    size += 8;
  }
  testing::PutLe(&image, kOptional + 96 + 5 * 8, 0x1100, 4);
  testing::PutLe(&image, kOptional + 96 + 5 * 8 + 4, size, 4);
  testing::PutLe(&image, 0x80 + 22, characteristics, 2);
  testing::PutLe(&image, kOptional + 70, dll_characteristics, 2);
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
  std::string valid_bytes = valid;
  MemoryFile valid_file(&valid_bytes);
  const uint32_t valid_sum = ReadPeIntegrity(valid_file)->checksum;
  std::string patched = valid;
  patched[0x210] = '\xEB';
  patched[0x211] = '\x0C';
  MemoryFile patched_file(&patched);
  const uint32_t patched_sum = ComputePeChecksum(patched_file, kChecksumAt);
  std::string stale = valid;
  stale[0x300] = '\x01';
  const std::u16string apply = u"Addr1=VA:00401010\nOld1=10 11\nNew1=EB 0C\n";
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
      {"a fix over a word the loader relocates",
       WithRelocations(plain, {0x3010}, 0x0102, 0x40), u"[A12]\nCount=1\n" + apply,
       {{"KC905", 1, u""}, {"KC904", 1, u""}}},
      {"not a PE image: nothing to say of it", "MZ" + std::string(0x100, '\x11'),
       u"[A12]\nCount=1\nAddr1=FA:0\nOld1=4D 5A\nNew1=4D 5B\n", {}},
  };
  std::set<std::string> shown;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.profile = ProfileFile::FromText(c.database);
    platform.files[kImage] = c.image;
    const DryRun run = DryRunImage(platform, platform, kImage, std::nullopt);
    const std::vector<ImageFinding> findings = FindImageFindings(run);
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
    const Code code = info.code;
    if (IsImageCode(code)) {
      EXPECT_EQ(shown.count(EncodeUtf8(CodeName(code))), 1u) << EncodeUtf8(CodeName(code));
    }
  }
}

TEST(FindImageFindings, RelocatedBytes) {
  const std::string plain = Image(false, false);
  const std::u16string over = u"[A12]\nCount=1\nAddr1=VA:00401010\nOld1=10 11\nNew1=EB 0C\n";
  const std::u16string beside = u"[A12]\nCount=1\nAddr1=VA:0040100E\nOld1=0E 0F\nNew1=EB 0C\n";
  // Byte 0x401010 written again as it is: the relocated word stays whole.
  const std::u16string same = u"[A12]\nCount=1\nAddr1=VA:0040100E\nOld1=0E 0F 10\nNew1=EB 0C 10\n";
  const std::u16string at = u"New1 changes bytes at VA 00401010..00401011 ";
  const struct {
    const char* name;
    std::string image;
    std::u16string database;
    std::optional<Severity> severity;  // none: no KC905
    std::u16string message;
  } cases[] = {
      {"DYNAMIC_BASE: the loader may move it", WithRelocations(plain, {0x3010}, 0x0102, 0x40),
       over, Severity::kWarning,
       at + u"that the loader relocates (HIGHLOW at RVA 00001010): the image has DYNAMIC_BASE, "
            u"so when it is not loaded at 00400000 the loader adds the load offset to them"},
      {"a DLL moves when its base is taken", WithRelocations(plain, {0x3010}, 0x2102, 0), over,
       Severity::kWarning,
       at + u"that the loader relocates (HIGHLOW at RVA 00001010): the image is a DLL, so when "
            u"another module holds 00400000 the loader moves it and adds the load offset to them"},
      {"an EXE kept at its base: a note", WithRelocations(plain, {0x3010}, 0x0102, 0), over,
       Severity::kNote,
       at + u"that the loader relocates (HIGHLOW at RVA 00001010): the image has no "
            u"DYNAMIC_BASE and is no DLL, so the loader keeps it at 00400000 and leaves them as "
            u"they are; only a move of the image would change them"},
      {"stripped, and a table all the same", WithRelocations(plain, {0x3010}, 0x0103, 0x40),
       over, Severity::kWarning,
       at + u"that the loader relocates (HIGHLOW at RVA 00001010): the image says "
            u"RELOCS_STRIPPED yet has a relocation table, so whether the loader moves it and "
            u"adds the load offset to them cannot be told"},
      {"two words met, each named", WithRelocations(plain, {0x300E, 0x3012, 0x3016}, 0x0102, 0x40),
       u"[A12]\nCount=1\nAddr1=VA:00401010\nOld1=10 11 12 13\nNew1=EB 0C 90 90\n",
       Severity::kWarning,
       u"New1 changes bytes at VA 00401010..00401013 that the loader relocates (HIGHLOW at RVA "
       u"0000100E, HIGHLOW at RVA 00001012): the image has DYNAMIC_BASE, so when it is not loaded at 00400000 "
       u"the loader adds the load offset to them"},
      {"a fix beside the word", WithRelocations(plain, {0x3010}, 0x0102, 0x40), beside,
       std::nullopt, u""},
      {"the word's byte written as it is", WithRelocations(plain, {0x3010}, 0x0102, 0x40), same,
       std::nullopt, u""},
      {"stripped with no table: nothing to rewrite", WithRelocations(plain, {}, 0x0103, 0x40),
       over, std::nullopt, u""},
      {"a type of unknown effect: cannot be told", WithRelocations(plain, {0x5010}, 0x0102, 0x40),
       over, Severity::kWarning,
       at + u"whose relocation cannot be told: a relocation entry has a type of unknown effect "
            u"(file offset 00000308)"},
      {"a table that stops: every change in doubt",
       WithRelocations(plain, {0x3100}, 0x0102, 0x40, /*cut=*/true), beside, Severity::kWarning,
       u"whether the loader relocates the bytes these fixes change cannot be told: a relocation "
       u"block's BlockSize is below 8 (file offset 0000030A), and nothing of the table after it "
       u"can be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.profile = ProfileFile::FromText(c.database);
    platform.files[kImage] = c.image;
    const DryRun run = DryRunImage(platform, platform, kImage, std::nullopt);
    ASSERT_EQ(run.status, ExitStatus::kOk) << EncodeUtf8(run.report);
    std::vector<ImageFinding> relocated;
    for (const ImageFinding& f : FindImageFindings(run))
      if (f.code == Code::kChangesRelocated) relocated.push_back(f);
    if (!c.severity) {
      EXPECT_TRUE(relocated.empty()) << EncodeUtf8(relocated.front().message);
      continue;
    }
    ASSERT_EQ(relocated.size(), 1u);
    EXPECT_EQ(SeverityOf(relocated[0]), *c.severity);
    EXPECT_EQ(EncodeUtf8(relocated[0].message), EncodeUtf8(c.message));
  }
}

}  // namespace
}  // namespace kestrel
