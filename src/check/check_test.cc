// The checker program against the in-memory platform: its command line,
// exact reports in both forms, and the exit status that sums them up.
#include "check/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"
#include "run/messages.h"
#include "check/report.h"
#include "text/text.h"

namespace kestrel {
namespace {

constexpr char16_t kDefaultDatabase[] = u"/opt/kestrel/Kestrel.ini";

struct Checker {
  FakePlatform platform;
  explicit Checker(const std::string& database, const std::u16string& path = kDefaultDatabase) {
    platform.files[path] = database;
    platform.profile = ProfileFile::FromBytes(database);
    std::string image = testing::BuildPe(0x400000, {{0x200, 0x1000, 0x200}}, 0x400);
    image[0x207] = '\x74';
    image[0x208] = '\x0C';
    platform.files[u"/fw/A12.exe"] = image;
  }
  int Run(std::vector<std::u16string> arguments) {
    arguments.insert(arguments.begin(), u"kestrel-check");
    return RunCheck(platform, arguments);
  }
};

const std::string kGood =
    "[A12]\nCount=1\nAddr1=VA:00401007\nOld1=74 0C\nNew1=EB 0C\nMemo1=jump\n";

TEST(RunCheck, ExitStatus) {
  const struct {
    const char* name;
    std::string database;
    std::vector<std::u16string> arguments;
    int status;
  } cases[] = {
      {"clean, no image", kGood, {}, kCheckClean},
      {"clean, and the run would apply", kGood, {u"/fw/A12.exe"}, kCheckClean},
      {"a warning", kGood + "Foo=1\n", {}, kCheckWarnings},
      {"a warning, and the run would apply", kGood + "Foo=1\n", {u"/fw/A12.exe"},
       kCheckWarnings},
      {"an error", kGood + "[A12]\n", {}, kCheckErrors},
      {"a clean database, a run that would fail",
       "[A12]\nCount=1\nAddr1=VA:00401007\nOld1=75 0C\nNew1=EB 0C\n", {u"/fw/A12.exe"},
       kCheckErrors},
      {"no section for the image", "[B]\nCount=1\nAddr1=FA:1\nOld1=0\nNew1=1\n",
       {u"/fw/A12.exe"}, kCheckErrors},
      {"an image that is not there", kGood, {u"/fw/A12.exe", u"/fw/B.exe"}, kCheckUnreadable},
      {"a database that is not there", kGood, {u"--db", u"/none.ini"}, kCheckUnreadable},
      {"--db given", kGood, {u"--db", kDefaultDatabase, u"/fw/A12.exe"}, kCheckClean},
      {"--db=FILE", kGood, {u"--db=/opt/kestrel/Kestrel.ini"}, kCheckClean},
      {"-- ends the options", kGood, {u"--", u"--json"}, kCheckUnreadable},
      {"unknown option", kGood, {u"--fix"}, kCheckUsage},
      {"--db without FILE", kGood, {u"--db"}, kCheckUsage},
      {"--help", kGood, {u"--help"}, kCheckClean},
  };
  for (const auto& c : cases) {
    Checker checker(c.database);
    EXPECT_EQ(checker.Run(c.arguments), c.status) << c.name << "\n"
                                                  << EncodeUtf8(checker.platform.out);
    // Whatever happened, no file was created or changed.
    EXPECT_EQ(checker.platform.files.size(), 2u) << c.name;
  }
}

TEST(RunCheck, TextReport) {
  Checker checker(kGood + "New1=90\n");
  EXPECT_EQ(checker.Run({u"/fw/A12.exe", u"/fw/B.exe"}), kCheckUnreadable);
  EXPECT_EQ(checker.platform.out,
            u"/opt/kestrel/Kestrel.ini:7: error KC301: key \"New1\" appeared on line 5 with "
            u"another value: a run reads only that one\n"
            u"/opt/kestrel/Kestrel.ini:3: note: /fw/A12.exe entry 1: would apply at file "
            u"offset 00000207 (VA 00401007): found 74 0C, writes EB 0C\n"
            u"/fw/A12.exe: note: kestrel would end with status 0: Fix Completed!\n"
            u"/fw/B.exe: error: no such file: kestrel would end with status 1: The File Not "
            u"Exist: [/fw/B.exe]\n");
}

TEST(RunCheck, TextReportOfAFailingRun) {
  Checker checker(
      "[A12]\nCount=4\nAddr1=FA:207\nOld1=74 0C\nNew1=EB 0C\nAddr2=FA:207\nOld2=74 0C\n"
      "New2=EB 0C\nAddr3=FA:1\nOld3=1\nNew3=1\nAddr4=FA:1\nOld4=1\nNew4=1\n");
  EXPECT_EQ(checker.Run({u"/fw/A12.exe"}), kCheckErrors);
  EXPECT_EQ(checker.platform.out,
            u"/opt/kestrel/Kestrel.ini:6: warning KC406: entry 2 (FA 00000207, 2 bytes) overlaps "
            u"entry 1 (FA 00000207, 2 bytes): a run checks Old2 against what entry 1 wrote "
            u"there, not against the image\n"
            u"/opt/kestrel/Kestrel.ini:11: warning KC609: New3 writes the bytes Old3 expects "
            u"there, 01: the entry changes nothing\n"
            u"/opt/kestrel/Kestrel.ini:12: warning KC406: entry 4 (FA 00000001, 1 byte) overlaps "
            u"entry 3 (FA 00000001, 1 byte): a run checks Old4 against what entry 3 wrote there, "
            u"not against the image\n"
            u"/opt/kestrel/Kestrel.ini:14: warning KC609: New4 writes the bytes Old4 expects "
            u"there, 01: the entry changes nothing\n"
            u"/opt/kestrel/Kestrel.ini:3: note: /fw/A12.exe entry 1: would apply at file "
            u"offset 00000207: found 74 0C, writes EB 0C\n"
            u"/opt/kestrel/Kestrel.ini:6: error: /fw/A12.exe entry 2: already applied at file "
            u"offset 00000207: found EB 0C, the New bytes, where Old2 expects 74 0C\n"
            u"/opt/kestrel/Kestrel.ini:9: note: /fw/A12.exe entries 3 to 4: not reached\n"
            u"/fw/A12.exe: error: kestrel would end with status 102: File's Original Content "
            u"Not Match!\n");
}

TEST(RunCheck, JsonReport) {
  Checker checker(kGood + "Foo=\"\xC3\xA4\"\n");
  EXPECT_EQ(checker.Run({u"--json", u"/fw/A12.exe"}), kCheckWarnings);
  EXPECT_EQ(
      checker.platform.out,
      u"{\"database\":\"/opt/kestrel/Kestrel.ini\",\"readable\":true,\"findings\":["
      u"{\"line\":7,\"code\":\"KC303\",\"severity\":\"warning\",\"message\":\"key "
      u"\\\"Foo\\\" is never read: a run reads Count, AddrN, OldN, NewN and MemoN\"}],"
      u"\"images\":[{\"image\":\"/fw/A12.exe\",\"readable\":true,\"section\":\"A12\","
      u"\"count\":1,\"entries\":[{\"number\":1,\"line\":3,\"verdict\":\"would-apply\","
      u"\"virtual\":true,\"address\":4198407,\"offset\":519,\"found\":\"74 0C\","
      u"\"old\":\"74 0C\",\"new\":\"EB 0C\",\"memo\":\"jump\",\"message\":\"would apply at "
      u"file offset 00000207 (VA 00401007): found 74 0C, writes EB 0C\"}],"
      u"\"not_reached\":null,\"status\":0,\"message\":\"Fix Completed!\",\"report\":"
      u"\"ImageBase: 00400000H\\nNumberOfSections: 1\\n----------------[FixNo: 01]"
      u"-----------------\\nVA: 00401007H\\nFA: 00000207H\\nOverwrite 2 Bytes (jump);\\n"
      u"----------------[Fix Completed!]-----------------\\nThe Fixed File is:\\n"
      u"/fw/A12_Fixed.exe\\n\"}],\"errors\":0,\"warnings\":1,\"status\":1}\n");
}

TEST(RunCheck, UnreadableDatabase) {
  Checker checker(kGood);
  checker.platform.profile = ProfileFile();  // nothing at /none.ini to look up either
  EXPECT_EQ(checker.Run({u"--db", u"/none.ini", u"/fw/A12.exe"}), kCheckUnreadable);
  EXPECT_EQ(checker.platform.out,
            u"/none.ini: error: cannot read the database\n"
            u"/fw/A12.exe: error: kestrel would end with status 101: Donot have this bios's "
            u"fix information. Feedback to " + std::u16string(msg::kSupportAddress) +
                u" to get help.\n");
}

TEST(RunCheck, UsageGoesToTheReport) {
  Checker checker(kGood);
  EXPECT_EQ(checker.Run({u"-x"}), kCheckUsage);
  EXPECT_EQ(checker.platform.out.rfind(u"kestrel-check: unknown option -x\nusage: ", 0), 0u);
}

}  // namespace
}  // namespace kestrel
