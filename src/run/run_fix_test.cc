// RunFix against the in-memory platform: the failures a real disk cannot be
// made to show on demand, and the exact report of a run.
#include "run/run_fix.h"

#include <gtest/gtest.h>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"

namespace kestrel {
namespace {

// The decoder for the section and output names turns on this path: its base A12 names the section
// [A12], and the copy becomes A12_Fixed.exe beside it.
constexpr char16_t kInput[] = u"/fw/A12.exe";
constexpr char16_t kOutput[] = u"/fw/A12_Fixed.exe";

struct FakeRun {
  FakePlatform platform;
  FakeRun() {
    std::string image = testing::BuildPe(0x400000, {{0x100, 0x1000, 0x200}}, 0x300);
    // VA 00401010 less the base 0x400000 is 0x1010, which is 0x10 into the section at 0x1000; its
    // bytes start at 0x200 in the file, so the Old bytes must sit at 0x210.
    image[0x210] = '\x74';
    image[0x211] = '\x0C';
    platform.files[kInput] = image;
    platform.profile = ProfileFile::FromText(
        u"[A12]\nCount=1\nAddr1=VA:00401010\nOld1=74 0C\nNew1=EB 0C\nMemo1=%s %n\n");
  }
  int Go() { return RunFix(platform, {u"kestrel", kInput}); }
};

TEST(RunFix, ReportOfASuccessfulRun) {
  FakeRun run;
  EXPECT_EQ(run.Go(), kStatusOk);
  // The whole report is compared, so any change of wording breaks this test. The memo's %s and %n
  // must come out as plain text, not as format directives.
  EXPECT_EQ(run.platform.out,
            u"ImageBase: 00400000H\n"
            u"NumberOfSections: 1\n"
            u"----------------[FixNo: 01]-----------------\n"
            u"VA: 00401010H\n"
            u"FA: 00000210H\n"
            u"Overwrite 2 Bytes (%s %n);\n"
            u"----------------[Fix Completed!]-----------------\n"
            u"The Fixed File is:\n/fw/A12_Fixed.exe\n");
  EXPECT_EQ(run.platform.files[kOutput].substr(0x210, 2), "\xEB\x0C");
  // The input must keep its Old bytes, since only the copy is patched.
  EXPECT_EQ(run.platform.files[kInput].substr(0x210, 2), "\x74\x0C");
  for (const auto& path : run.platform.profile_paths_asked)
    EXPECT_EQ(path, u"/opt/kestrel/Kestrel.ini");
}

TEST(RunFix, PlatformFailures) {
  struct Case {
    const char* name;
    bool FakePlatform::*flag;
    int status;
    std::u16string last_line;
  } cases[] = {
      {"copy fails", &FakePlatform::fail_copy, kStatusCannotCopy, u"Cannot Copy File.\n"},
      {"open fails", &FakePlatform::fail_open, kStatusCannotOpen,
       u"Cannot Open File: [/fw/A12_Fixed.exe]\n"},
      {"write fails", &FakePlatform::fail_writes, kStatusCannotWrite,
       u"Cannot Write File: [/fw/A12_Fixed.exe]\n"},
      {"close fails", &FakePlatform::fail_close, kStatusCannotWrite,
       u"Cannot Write File: [/fw/A12_Fixed.exe]\n"},
  };
  for (const Case& c : cases) {
    FakeRun run;
    // Each case sets one flag on a fresh FakeRun, so no failure carries over into the next.
    run.platform.*c.flag = true;
    EXPECT_EQ(run.Go(), c.status) << c.name;
    const std::u16string& out = run.platform.out;
    // Without this check a shorter report would make the subtraction below wrap around.
    ASSERT_GE(out.size(), c.last_line.size()) << c.name;
    EXPECT_EQ(out.substr(out.size() - c.last_line.size()), c.last_line) << c.name;
    EXPECT_EQ(out.find(u"Fix Completed"), std::u16string::npos) << c.name;
  }
}

TEST(RunFix, TypedPath) {
  FakeRun run;
  run.platform.typed_line = kInput;
  EXPECT_EQ(RunFix(run.platform, {u"kestrel"}), kStatusOk);
  // Searching backwards from position 0 can only match at the start, so this tests the prompt as a
  // prefix.
  EXPECT_EQ(run.platform.out.rfind(u"Input the source bios file[XXX.exe] to fix:\n", 0),
            0u);
}

TEST(RunFix, DatabasePathTooLong) {
  FakeRun run;
  // The database path comes to 1 + 250 + 12 = 263 units, over the 259 of kMaxPath.
  run.platform.executable = u"/" + std::u16string(250, u'd') + u"/kestrel";
  EXPECT_EQ(run.Go(), kStatusPathTooLong);
  EXPECT_EQ(run.platform.out, u"The Path Is Too Long: [/" + std::u16string(250, u'd') +
                                  u"/Kestrel.ini]\n");
  // The run must end before the copy is made.
  EXPECT_EQ(run.platform.files.count(kOutput), 0u);
}

}  // namespace
}  // namespace kestrel
