// RunFix against the in-memory platform: the failures a real disk cannot be
// made to show on demand, and the exact report of a run.
#include "kestrel/run_fix.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"

namespace kestrel {
namespace {

constexpr char16_t kInput[] = u"/fw/A12.exe";
constexpr char16_t kOutput[] = u"/fw/A12_Fixed.exe";

struct FakeRun {
  FakePlatform platform;
  FakeRun() {
    std::string image = testing::BuildPe(0x400000, {{0x100, 0x1000, 0x100, 0x200}}, 0x300);
    image[0x210] = '\x74';
    image[0x211] = '\x0C';
    platform.files[kInput] = image;
    platform.profile = ProfileFile::FromText(
        u"[A12]\nCount=1\nAddr1=VA:00401010\nOld1=74 0C\nNew1=EB 0C\nMemo1=%s %n\n");
  }
  ExitStatus Go() { return RunFix(platform, {u"kestrel", kInput}); }
};

TEST(RunFix, ReportOfASuccessfulRun) {
  FakeRun run;
  EXPECT_EQ(run.Go(), ExitStatus::kOk);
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
  EXPECT_EQ(run.platform.files[kInput].substr(0x210, 2), "\x74\x0C");
  for (const auto& path : run.platform.profile_paths_asked)
    EXPECT_EQ(path, u"/opt/kestrel/Kestrel.ini");
}

TEST(RunFix, PlatformFailures) {
  struct Case {
    const char* name;
    bool FakePlatform::*flag;
    ExitStatus status;
    std::u16string last_line;
  } cases[] = {
      {"copy fails", &FakePlatform::fail_copy, ExitStatus::kCannotCopy, u"Cannot Copy File.\n"},
      {"write fails", &FakePlatform::fail_writes, ExitStatus::kCannotWrite,
       u"Cannot Write File: [/fw/A12_Fixed.exe]\n"},
      {"publishing fails", &FakePlatform::fail_publish, ExitStatus::kCannotWrite,
       u"Cannot Write File: [/fw/A12_Fixed.exe]\n"},
  };
  for (const Case& c : cases) {
    FakeRun run;
    run.platform.*c.flag = true;
    EXPECT_EQ(run.Go(), c.status) << c.name;
    const std::u16string& out = run.platform.out;
    ASSERT_GE(out.size(), c.last_line.size()) << c.name;
    EXPECT_EQ(out.substr(out.size() - c.last_line.size()), c.last_line) << c.name;
    EXPECT_EQ(out.find(u"Fix Completed"), std::u16string::npos) << c.name;
    EXPECT_EQ(run.platform.files.count(kOutput), 0u) << c.name;
  }
}

// What the output name holds after a run that found an earlier copy there:
// the new result, the earlier copy untouched when nothing was copied, and
// nothing when the run had a copy it could not finish.
TEST(RunFix, OutputNameAfterEachEnding) {
  const std::string earlier = "an earlier copy";
  struct Case {
    const char* name;
    std::u16string database;
    ExitStatus status;
    std::optional<std::string> output;  // nullopt: no file at the name
  } cases[] = {
      {"fixed", u"[A12]\nCount=1\nAddr1=VA:00401010\nOld1=74 0C\nNew1=EB 0C\n", ExitStatus::kOk,
       std::nullopt},
      {"no fix information", u"[B12]\nCount=1\n", ExitStatus::kNoFixInformation, earlier},
      {"mismatch", u"[A12]\nCount=1\nAddr1=FA:0\nOld1=00\n", ExitStatus::kMismatch,
       std::nullopt},
      {"invalid entry", u"[A12]\nCount=1\n", ExitStatus::kEntryInvalid, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeRun run;
    run.platform.files[kOutput] = earlier;
    run.platform.profile = ProfileFile::FromText(c.database);
    EXPECT_EQ(run.Go(), c.status) << c.name;
    if (c.status == ExitStatus::kOk) {
      ASSERT_EQ(run.platform.files.count(kOutput), 1u);
      EXPECT_EQ(run.platform.files[kOutput].substr(0x210, 2), "\xEB\x0C");
    } else if (c.output) {
      EXPECT_EQ(run.platform.files[kOutput], *c.output) << c.name;
    } else {
      EXPECT_EQ(run.platform.files.count(kOutput), 0u) << c.name;
    }
  }
}

// Running out of memory anywhere ends the run with its own status.
TEST(RunFix, OutOfMemoryIsAStatus) {
  struct Starved : FakePlatform {
    std::u16string ProfileString(std::u16string_view, std::u16string_view,
                                 std::u16string_view, size_t,
                                 const std::u16string&) override {
      throw std::bad_alloc();
    }
  };
  Starved platform;
  platform.files[kInput] = FakeRun().platform.files[kInput];
  platform.files[kOutput] = "an earlier copy";
  platform.profile = ProfileFile::FromText(u"[A12]\nCount=1\n");
  EXPECT_EQ(RunFix(platform, {u"kestrel", kInput}), ExitStatus::kOutOfMemory);
  EXPECT_EQ(platform.out.substr(platform.out.size() - 21), u"Cannot Alloc memory.\n");
  EXPECT_EQ(platform.files.count(kOutput), 0u);
}

TEST(RunFix, TypedPath) {
  FakeRun run;
  run.platform.typed_line = kInput;
  EXPECT_EQ(RunFix(run.platform, {u"kestrel"}), ExitStatus::kOk);
  EXPECT_EQ(run.platform.out.rfind(u"Input the source bios file[XXX.exe] to fix:\n", 0),
            0u);
}

TEST(RunFix, OverlongPathsAreShownShort) {
  const std::u16string prompt = u"Input the source bios file[XXX.exe] to fix:\n";
  const std::u16string shown = std::u16string(259, u'p') + u"...";
  struct Case {
    const char* name;
    std::optional<std::u16string> typed;
    std::vector<std::u16string> arguments;
    std::u16string report;
  } cases[] = {
      {"typed", std::u16string(100000, u'p'), {u"kestrel"},
       prompt + u"The Path Is Too Long: [" + shown + u"]\n"},
      {"argument", std::nullopt, {u"kestrel", std::u16string(5000, u'p')},
       u"The Path Is Too Long: [" + shown + u"]\n"},
      {"exactly one over", std::nullopt, {u"kestrel", std::u16string(260, u'p')},
       u"The Path Is Too Long: [" + shown + u"]\n"},
      {"a pair is not split", std::nullopt,
       {u"kestrel", std::u16string(258, u'p') + u"\U0001F600\U0001F600"},
       u"The Path Is Too Long: [" + std::u16string(258, u'p') + u"...]\n"},
  };
  for (const Case& c : cases) {
    FakeRun run;
    run.platform.typed_line = c.typed;
    EXPECT_EQ(RunFix(run.platform, c.arguments), ExitStatus::kPathTooLong) << c.name;
    EXPECT_EQ(run.platform.out, c.report) << c.name;
  }
}

TEST(RunFix, APathPartOver255IsRefusedBeforeAnythingIsMade) {
  FakeRun run;
  // 257 units in all, 256 of them the directory.
  const std::u16string input = u"/" + std::u16string(254, u'd') + u"/A";
  run.platform.files[input] = "MZ";
  run.platform.profile = ProfileFile::FromText(u"[]\nCount=1\nAddr1=FA:0\nOld1=4D\n");
  EXPECT_EQ(RunFix(run.platform, {u"kestrel", input}), ExitStatus::kPathTooLong);
  EXPECT_EQ(run.platform.out, u"The Path Is Too Long: [" + input + u"]\n");
  EXPECT_EQ(run.platform.files.size(), 2u);  // the image and the input only
}

TEST(RunFix, DatabasePathTooLong) {
  FakeRun run;
  run.platform.executable = u"/" + std::u16string(250, u'd') + u"/kestrel";
  EXPECT_EQ(run.Go(), ExitStatus::kPathTooLong);
  EXPECT_EQ(run.platform.out, u"The Path Is Too Long: [/" + std::u16string(250, u'd') +
                                  u"/Kestrel.ini]\n");
  EXPECT_EQ(run.platform.files.count(kOutput), 0u);
}

}  // namespace
}  // namespace kestrel
