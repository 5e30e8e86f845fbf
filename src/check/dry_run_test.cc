// The dry run against the in-memory platform: one row per verdict, each
// checked against what a real run then does on the same files.
#include "check/dry_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"
#include "fixdb/binding.h"
#include "platform/sha256.h"
#include "image/pe_integrity.h"
#include "kestrel/run_fix.h"
#include "run/messages.h"

namespace kestrel {
namespace {

// The stem A12 ties the tests together: it picks the database section [A12] and gives the copy its
// name, /fw/A12_Fixed.exe.
constexpr char16_t kImage[] = u"/fw/A12.exe";

// Two sections: .text VA 0x401000 at 0x200, .data VA 0x402000 at 0x400,
// in a file of 0x600 bytes where byte i holds i & 0xFF.
std::string Image() {
  // Each section gives its virtual size, its address relative to the base 0x400000, its size in
  // the file and its offset there. VA 0x401010 is thus 0x10 into .text, at file offset 0x210,
  // which holds 10 11.
  std::string image = testing::BuildPe(
      0x400000, {{0x200, 0x1000, 0x200, 0x200, ".text"}, {0x200, 0x2000, 0x200, 0x400, ".data"}});
  // The filler starts where the built headers end, so the section table stays readable. The i &
  // 0xFF rule holds only from there on.
  const size_t headers = image.size();
  image.resize(0x600);
  for (size_t i = headers; i < image.size(); ++i) image[i] = static_cast<char>(i & 0xFF);
  return image;
}

// The same with a .bss at VA 0x416000 that has no bytes in the file.
std::string ImageWithBss() {
  // The .bss has a virtual size of 0x24DE0 but a file size of 0, so VA 0x416020 lies 0x20 into it
  // and still has no file offset.
  std::string image = testing::BuildPe(0x400000, {{0x200, 0x1000, 0x200, 0x200, ".text"},
                                                  {0x200, 0x2000, 0x200, 0x400, ".data"},
                                                  {0x24DE0, 0x16000, 0, 0, ".bss"}});
  const size_t headers = image.size();
  image.resize(0x600);
  for (size_t i = headers; i < image.size(); ++i) image[i] = static_cast<char>(i & 0xFF);
  return image;
}

// Gives the digest in the text form a SHA256 key takes, so that a row can bind its section to
// these very bytes.
std::u16string Sha256Text(const std::string& bytes) {
  Sha256 hash;
  hash.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return FormatSha256(hash.Finish().value());
}

// The image is taken by value, so the caller's stays as it was. The bytes replace as many as they
// number, which keeps the size as long as they end inside the image. A plain literal passed here
// ends at its first NUL, so a patch holding a zero byte needs an explicit length.
std::string Patched(std::string image, size_t at, const std::string& bytes) {
  image.replace(at, bytes.size(), bytes);
  return image;
}

// Rows are filled by position, so each has to give the image to reach the status after it, even
// when it is the default one.
struct Row {
  const char* name;
  std::u16string database;
  std::string image = Image();
  ExitStatus status;
  // Compared as a whole, one per entry reached: a list shorter than Count also states that the run
  // stopped there.
  std::vector<Verdict> verdicts;
  std::vector<std::vector<uint8_t>> found = {};  // per entry, when given
  // Left empty, the message is not compared.
  std::u16string message = u"";
};

TEST(DryRunImage, EveryVerdictAgreesWithTheRealRun) {
  // Digest of the unpatched image. The row that patches 0x5FF from FF to 01 keeps the size of 1536
  // bytes, so its Size matches and only the SHA256 can fail it.
  const std::u16string sha256 = Sha256Text(Image());
  // Starts at Count, without a header, so that a row can put Size and SHA256 lines between [A12]
  // and it.
  const std::u16string one_fix = u"Count=1\nAddr1=FA:420\nOld1=20\nNew1=01\n";
  // The limits are met from just outside: 96 digits make a New list one character too long, and 2
  // + 94 + 1 = 97 characters an Old list two too long, though it is nearly all spaces. FA:5FF is
  // the last byte of the 0x600, so only FF is found there for a two-byte New, and at FA:600
  // nothing is found.
  const Row rows[] = {
      {"would apply, VA and FA",
       u"[A12]\nCount=2\nAddr1=VA:00401010\nOld1=10 11\nNew1=EB 0C\n"
       u"Addr2=FA:00000420\nOld2=20\nNew2=90\n",
       Image(), ExitStatus::kOk, {Verdict::kWouldApply, Verdict::kWouldApply},
       {{0x10, 0x11}, {0x20}}, u"Fix Completed!"},
      {"a later entry sees an earlier one's bytes",
       u"[A12]\nCount=2\nAddr1=FA:420\nOld1=20\nNew1=01\nAddr2=FA:420\nOld2=01\nNew2=02\n",
       Image(), ExitStatus::kOk, {Verdict::kWouldApply, Verdict::kWouldApply}, {{0x20}, {0x01}}},
      {"New longer than Old: the unchecked bytes are shown",
       u"[A12]\nCount=1\nAddr1=FA:420\nOld1=20\nNew1=01 02 03\n", Image(), ExitStatus::kOk,
       {Verdict::kWouldApply}, {{0x20, 0x21, 0x22}}},
      {"already applied", u"[A12]\nCount=1\nAddr1=VA:00401010\nOld1=10 11\nNew1=EB 0C\n",
       Patched(Image(), 0x210, "\xEB\x0C"), ExitStatus::kMismatch, {Verdict::kAlreadyApplied},
       {{0xEB, 0x0C}}, u"File's Original Content Not Match!"},
      {"a New list over 95 characters makes the entry invalid",
       u"[A12]\nCount=1\nAddr1=FA:420\nOld1=20\nNew1=" + std::u16string(96, u'1') + u"\n",
       Image(), ExitStatus::kEntryInvalid, {Verdict::kInvalid}, {},
       u"The Fix Entry Is Invalid: [New1]"},
      {"so does an Old list over 95 characters",
       u"[A12]\nCount=1\nAddr1=FA:420\nOld1=20" + std::u16string(94, u' ') + u"0\nNew1=01\n",
       Image(), ExitStatus::kEntryInvalid, {Verdict::kInvalid}, {},
       u"The Fix Entry Is Invalid: [Old1]"},
      {"mismatch, and the entries after it not reached",
       u"[A12]\nCount=3\nAddr1=FA:420\nOld1=20\nNew1=01\nAddr2=FA:421\nOld2=99\nNew2=01\n"
       u"Addr3=FA:422\nOld3=22\nNew3=01\n",
       Image(), ExitStatus::kMismatch, {Verdict::kWouldApply, Verdict::kMismatch}, {{0x20}, {0x21}}},
      {"invalid entry", u"[A12]\nCount=2\nAddr1=FA:420\nOld1=20\nNew1=01\nAddr2=FA\n", Image(),
       ExitStatus::kEntryInvalid, {Verdict::kWouldApply, Verdict::kInvalid}, {},
       u"The Fix Entry Is Invalid: [Addr2]"},
      {"VA outside every section", u"[A12]\nCount=1\nAddr1=VA:00400010\nOld1=00\nNew1=01\n",
       Image(), ExitStatus::kMismatch, {Verdict::kNoSection}},
      {"VA in a section the file has no bytes for",
       u"[A12]\nCount=1\nAddr1=VA:00416020\nOld1=00 00 00 00\nNew1=01 00 00 00\n",
       ImageWithBss(), ExitStatus::kMismatch, {Verdict::kNoSection}},
      {"bound, the right file", u"[A12]\nSize=1536\nSHA256=" + sha256 + u"\n" + one_fix,
       Image(), ExitStatus::kOk, {Verdict::kWouldApply}, {{0x20}}, u"Fix Completed!"},
      {"bound, SHA256 differs", u"[A12]\nSize=1536\nSHA256=" + sha256 + u"\n" + one_fix,
       Patched(Image(), 0x5FF, "\x01"), ExitStatus::kMismatch, {}, {},
       u"File's Original Content Not Match!"},
      {"bound, Size differs", u"[A12]\nSize=1535\nSHA256=" + sha256 + u"\n" + one_fix,
       Image(), ExitStatus::kMismatch, {}},
      {"bound by a SHA256 that cannot be read", u"[A12]\nSHA256=" + sha256 + u"0\n" + one_fix,
       Image(), ExitStatus::kEntryInvalid, {}, {}, u"The Fix Entry Is Invalid: [SHA256]"},
      {"New reaching past the end", u"[A12]\nCount=1\nAddr1=FA:5FF\nOld1=FF\nNew1=01 02\n",
       Image(), ExitStatus::kMismatch, {Verdict::kPastEnd}, {{0xFF}}},
      {"offset just past the end",
       u"[A12]\nCount=1\nAddr1=FA:600\nOld1=00\nNew1=01\n",
       Image(), ExitStatus::kMismatch, {Verdict::kPastEnd}, {{}}},
      {"no section for the image", u"[B12]\nCount=1\n", Image(), ExitStatus::kNoFixInformation, {},
       {}, u"Donot have this bios's fix information. "
           u"Feedback to " + std::u16string(msg::kSupportAddress) + u" to get help."},
      {"headers cut short: no section table, an FA still works",
       u"[A12]\nCount=1\nAddr1=FA:2\nOld1=00\nNew1=01\n", std::string("MZ\0\0", 4),
       ExitStatus::kOk, {Verdict::kWouldApply}, {{0x00}}},
  };
  // Each row runs twice from the same database and image, dry and then real, on platforms of their
  // own, so that neither run can see what the other left.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakePlatform dry;
    dry.profile = ProfileFile::FromText(row.database);
    dry.files[kImage] = row.image;
    // The fake platform serves as both file system and database source, and nullopt makes the run
    // look for the database beside the executable.
    const DryRun run = DryRunImage(dry, dry, kImage, std::nullopt);
    EXPECT_EQ(run.status, row.status);
    std::vector<Verdict> verdicts;
    for (const DryRunEntry& e : run.entries) verdicts.push_back(e.verdict);
    EXPECT_EQ(verdicts, row.verdicts);
    // Both bounds are needed: a wrong number of entries fails the check above without ending the
    // test, and this loop must then not index past either list.
    for (size_t i = 0; i < row.found.size() && i < run.entries.size(); ++i)
      EXPECT_EQ(run.entries[i].found, row.found[i]) << "entry " << i + 1;
    if (!row.message.empty()) {
      EXPECT_EQ(run.message, row.message);
    }
    // Nothing created or changed, nothing printed.
    EXPECT_EQ(dry.files.size(), 1u);
    // The count of files is checked first because operator[] would add an empty file if the image
    // were gone.
    EXPECT_EQ(dry.files[kImage], row.image);
    EXPECT_TRUE(dry.out.empty());

    FakePlatform real;
    real.profile = ProfileFile::FromText(row.database);
    real.files[kImage] = row.image;
    // The real run sets the standard: its exit status and everything it prints must equal what the
    // dry run foretold.
    EXPECT_EQ(RunFix(real, {u"kestrel", kImage}), run.status);
    EXPECT_EQ(real.out, run.report);
    // The CheckSums the dry run gives are those of the image, and of the
    // copy the run made.
    if (!run.pe) continue;
    // MemoryFile works on a string it can change, and the row is const, so it gets a copy.
    std::string image = row.image;
    MemoryFile image_file(&image);
    EXPECT_EQ(run.image_checksum, ComputePeChecksum(image_file, run.pe->checksum_at));
    // The copy's CheckSums are filled in only with status 0, and on any other status operator[]
    // below would make up an empty copy to compare with.
    if (run.status != ExitStatus::kOk) continue;
    MemoryFile copy(&real.files[u"/fw/A12_Fixed.exe"]);
    EXPECT_EQ(run.copy_checksum, ComputePeChecksum(copy, run.pe->checksum_at));
    // The field stored in the copy and the sum its bytes call for are two values that may differ,
    // so each is checked by itself.
    EXPECT_EQ(run.copy_checksum_stored, ReadPeIntegrity(copy)->checksum);
  }
}

// What an entry's verdict owes to the entries before it, an FA that is a
// VA, and how often its Old bytes occur in the image.
TEST(DryRunImage, WhatTheImageTellsOfAnEntry) {
  FakePlatform platform;
  platform.files[kImage] = Image();
  // Byte i holds i & 0xFF past the headers: 10 11 recurs every 0x100 bytes.
  platform.profile = ProfileFile::FromText(
      u"[A12]\nCount=3\n"
      u"Addr1=VA:00401010\nOld1=10 11\nNew1=EB 0C\n"
      u"Addr2=FA:421\nOld2=21 22\nNew2=90 90\n"
      u"Addr3=FA:422\nOld3=22\nNew3=01\n");  // entry 2 wrote 90 there
  DryRun run = DryRunImage(platform, platform, kImage, std::nullopt);
  // An assertion that ends the test, since the lines below index the entries.
  ASSERT_EQ(run.entries.size(), 3u);
  EXPECT_EQ(run.entries[0].old_count, 4u);  // at 0x210, 0x310, 0x410 and 0x510
  // The entry's own place, 0x210, is counted above but passed over here, which leaves 0x310 as the
  // first other one.
  EXPECT_EQ(run.entries[0].old_elsewhere, 0x310u);
  EXPECT_FALSE(run.entries[0].written_by.has_value());
  // Entry 2 wrote 90 90 at 0x421 and 0x422, so entry 3 finds 90 at 0x422 where it expects 22, and
  // the blame goes to entry 2.
  EXPECT_EQ(run.entries[2].verdict, Verdict::kMismatch);
  EXPECT_EQ(run.entries[2].written_by, 2u);
  EXPECT_EQ(run.entries[2].old_count, 4u);  // at 0x222 to 0x522, in the image as it is
  // The search starts from the front of the image, so the first other place can lie before the
  // entry's own offset of 0x422.
  EXPECT_EQ(run.entries[2].old_elsewhere, 0x222u);

  // Only the database changes. The image can be used again because the dry run above left it as it
  // was.
  platform.profile = ProfileFile::FromText(
      u"[A12]\nCount=3\n"
      u"Addr1=VA:00401010\nOld1=10 11\nNew1=EB 0C\n"
      u"Addr2=FA:0\nOld2=4D 5A\nNew2=4D 5A\n"    // only the headers start so
      u"Addr3=FA:210\nOld3=10 11\nNew3=EB 0C\n");  // entry 1 did it already
  run = DryRunImage(platform, platform, kImage, std::nullopt);
  ASSERT_EQ(run.entries.size(), 3u);
  // The one occurrence is the entry's own, so the count is 1 and there is no other place to name.
  EXPECT_EQ(run.entries[1].old_count, 1u);
  EXPECT_FALSE(run.entries[1].old_elsewhere.has_value());
  // FA:210 is the same place as VA 0x401010, so entry 3 finds the EB 0C that entry 1 wrote, not
  // bytes the image already had.
  EXPECT_EQ(run.entries[2].verdict, Verdict::kAlreadyApplied);
  EXPECT_EQ(run.entries[2].written_by, 1u);

  // An FA past the end that .text holds as a VA, and one no section holds.
  for (const auto& [addr, offset] : {std::pair<std::u16string, std::optional<uint64_t>>{
                                         u"FA:00401110", 0x310},
                                     {u"FA:00400000", std::nullopt}}) {
    // As file offsets both lie far past the end at 0x600. Read as a VA, 0x401110 is 0x110 into
    // .text, at 0x200 + 0x110 = 0x310, while 0x400000 is the base itself, in front of the first
    // section.
    platform.profile =
        ProfileFile::FromText(u"[A12]\nCount=1\nAddr1=" + addr + u"\nOld1=10\nNew1=11\n");
    run = DryRunImage(platform, platform, kImage, std::nullopt);
    ASSERT_EQ(run.entries.size(), 1u);
    EXPECT_EQ(run.entries[0].verdict, Verdict::kPastEnd);
    EXPECT_EQ(run.entries[0].as_virtual, offset);
  }
}

// What the binding check found, and the image's own digest whatever the
// section binds: the lines that would bind it.
TEST(DryRunImage, BindingAndTheImagesOwnDigest) {
  using Result = BindingOutcome::Result;
  const std::u16string sha256 = Sha256Text(Image());
  // Only the binding lines differ between the cases. The image is 0x600 bytes, so Size=1536
  // matches it, while the same number written as 0x600 is not a Size that can be read.
  const struct {
    const char* name;
    std::u16string binding;
    Result result;
  } cases[] = {
      {"unbound", u"", Result::kUnbound},
      {"Size alone matches", u"Size=1536\n", Result::kMatches},
      {"SHA256 differs", u"SHA256=" + std::u16string(64, u'0') + u"\n", Result::kSha256Differs},
      {"Size differs, so SHA256 is not looked at",
       u"Size=1\nSHA256=" + std::u16string(64, u'0') + u"\n", Result::kSizeDiffers},
      {"Size cannot be read", u"Size=0x600\n", Result::kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    // The binding lines go between the header and Count. The one entry writes 4D over 4D, so it
    // changes nothing.
    platform.profile = ProfileFile::FromText(u"[A12]\n" + c.binding +
                                             u"Count=1\nAddr1=FA:0\nOld1=4D\nNew1=4D\n");
    platform.files[kImage] = Image();
    const DryRun run = DryRunImage(platform, platform, kImage, std::nullopt);
    ASSERT_TRUE(run.binding.has_value());
    EXPECT_EQ(run.binding->result, c.result);
    // The size reported is that of the image, not the one the section asks for, so it is the same
    // in every case.
    EXPECT_EQ(run.binding->size, 0x600u);
    // The digest must be there even when Size has already failed the binding or no SHA256 is
    // given.
    ASSERT_TRUE(run.image_sha256.has_value());
    EXPECT_EQ(FormatSha256(*run.image_sha256), sha256);
  }
}

TEST(DryRunImage, UninitialisedDataIsNamed) {
  FakePlatform platform;
  platform.profile = ProfileFile::FromText(
      u"[A12]\nCount=1\nAddr1=VA:00416020\nOld1=00 00 00 00\nNew1=01 00 00 00\n");
  platform.files[kImage] = ImageWithBss();
  const DryRun run = DryRunImage(platform, platform, kImage, std::nullopt);
  ASSERT_EQ(run.entries.size(), 1u);
  EXPECT_EQ(run.entries[0].verdict, Verdict::kNoSection);
  // The verdict alone would not tell this address from one outside every section; the name does.
  EXPECT_EQ(run.entries[0].zero_filled_section, ".bss");
  EXPECT_FALSE(run.entries[0].offset.has_value());
}

TEST(DryRunImage, EntryDetails) {
  FakePlatform platform;
  // Entry 2 expects 99 at 0x421, which holds 21, so the run stops there and entry 3 is never
  // reached.
  platform.profile = ProfileFile::FromText(
      u"[A12]\nCount=3\nAddr1=VA:00401010\nOld1=10 11\nNew1=EB 0C\nMemo1=jump\n"
      u"Addr2=FA:421\nOld2=99\nNew2=01\nAddr3=FA:0\nOld3=4D\nNew3=4D\n");
  platform.files[kImage] = Image();
  const DryRun run = DryRunImage(platform, platform, kImage, std::nullopt);
  // The entry that fails is listed too, so there are two and not one.
  ASSERT_EQ(run.entries.size(), 2u);
  const DryRunEntry& first = run.entries[0];
  EXPECT_EQ(first.number, 1u);
  EXPECT_EQ(first.entry.address.kind, AddressKind::kVirtual);
  EXPECT_EQ(first.offset, 0x210u);
  EXPECT_EQ(first.entry.memo, u"jump");
  EXPECT_EQ(run.image_size, 0x600u);
  EXPECT_EQ(run.plan.parts.base, u"A12");
  EXPECT_EQ(run.plan.output_path, u"/fw/A12_Fixed.exe");
  // Count is 3 and the run stopped at entry 2, so the range left over is the single entry 3.
  const auto rest = NotReached(run);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->first, 3u);
  EXPECT_EQ(rest->last, 3u);
}

TEST(DryRunImage, DatabaseGivenOrBesideTheExecutable) {
  FakePlatform platform;
  platform.profile = ProfileFile::FromText(u"[A12]\nCount=1\nAddr1=FA:0\nOld1=4D\nNew1=4D\n");
  platform.files[kImage] = Image();
  // The result is dropped: this test is about which database paths were asked for.
  DryRunImage(platform, platform, kImage, std::nullopt);
  EXPECT_EQ(platform.profile_paths_asked.front(), u"/opt/kestrel/Kestrel.ini");
  // Cleared so that the loop below sees only the paths of the second run, where each must be the
  // one given.
  platform.profile_paths_asked.clear();
  DryRunImage(platform, platform, kImage, u"/tmp/other.ini");
  for (const auto& path : platform.profile_paths_asked) EXPECT_EQ(path, u"/tmp/other.ini");
}

TEST(DryRunImage, MissingImage) {
  FakePlatform platform;
  // The platform holds no files and no database, and the missing image is what gets reported.
  const DryRun run = DryRunImage(platform, platform, u"/fw/none.exe", std::nullopt);
  EXPECT_TRUE(run.ImageMissing());
  EXPECT_EQ(run.status, ExitStatus::kNotExist);
  EXPECT_EQ(run.message, u"The File Not Exist: [/fw/none.exe]");
  // A run that ends over a missing image has no entries left over to report, although it failed.
  EXPECT_FALSE(NotReached(run).has_value());
}

TEST(OverlayFile, ReadsSeeWritesAndTheFileIsNeverWritten) {
  std::string bytes = "0123456789";
  // The base refuses writes, so the overlay's writes can succeed only by being held in memory.
  MemoryFile base(&bytes, /*fail_writes=*/true);
  OverlayFile overlay(base);
  EXPECT_TRUE(overlay.WriteAt(2, reinterpret_cast<const uint8_t*>("ab"), 2));
  // Overlaps the write before it: ab went to offsets 2 and 3, and c now replaces the b, so the
  // later write wins and a read gives 01ac.
  EXPECT_TRUE(overlay.WriteAt(3, reinterpret_cast<const uint8_t*>("c"), 1));
  uint8_t out[10];
  ASSERT_EQ(overlay.ReadAt(0, out, 10), 10u);
  EXPECT_EQ(std::string(out, out + 10), "01ac456789");
  // Ten bytes are asked for from offset 3 and only seven remain, so the read is cut short at the
  // end of the image and still shows the c.
  ASSERT_EQ(overlay.ReadAt(3, out, 10), 7u);
  EXPECT_EQ(std::string(out, out + 7), "c456789");
  // Offset 9 is inside the ten bytes, but the second byte would fall past the end, so the write is
  // refused. The next one starts past the end and is refused as well.
  EXPECT_FALSE(overlay.WriteAt(9, reinterpret_cast<const uint8_t*>("xy"), 2));
  EXPECT_FALSE(overlay.WriteAt(11, reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_EQ(bytes, "0123456789");
  EXPECT_EQ(overlay.Size(), 10u);
}

}  // namespace
}  // namespace kestrel
