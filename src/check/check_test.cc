// The checker program against the in-memory platform: its command line,
// exact reports in both forms, and the exit status that sums them up.
#include "check/check.h"

#include <functional>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"
#include "run/messages.h"
#include "check/report.h"
#include "fixdb/binding.h"
#include "platform/sha256.h"
#include "text/text.h"

namespace kestrel {
namespace {

// Runs the whole checker in memory and compares what it prints, character for character in most
// tests, with what a fix run would do to a small PE image. Each test builds a Checker from the
// text of a database, may then alter the image, the links or the parsed profile, and calls Run,
// which goes through RunCheck. The report gathers in platform.out, a wrong command line in
// errors.text, and both grow with every write, so a test takes a new Checker for each run. Line
// numbers, offsets and hashes in the expected text follow from the database strings and the image
// built here.
constexpr char16_t kDefaultDatabase[] = u"/opt/kestrel/Kestrel.ini";

// One run's world: a platform that holds two files, the database and /fw/A12.exe, and a sink for
// standard error. Tests change the platform between construction and Run. ExitStatus counts on
// there being exactly these two files, so a third one added here would break its check that a run
// creates none.
struct Checker {
  FakePlatform platform;
  explicit Checker(const std::string& database, const std::u16string& path = kDefaultDatabase) {
    platform.files[path] = database;
    // The same bytes serve twice, as the file at `path` and as the parsed profile that answers key
    // lookups. The two are not tied together afterwards: a test that takes the database away must
    // clear both.
    platform.profile = ProfileFile::FromBytes(database);
    // One section lies at RVA 0x1000 and at file offset 0x200, in a file of 0x400 bytes. So VA
    // 00401007, less the image base 0x400000, is RVA 0x1007, seven bytes into the section, which
    // is file offset 0x207. That is why VA:00401007 and FA:207 name the same place in the
    // databases below.
    std::string image = testing::BuildPe(0x400000, {{0x200, 0x1000, 0x200, 0x200, ".text"}}, 0x400);
    // Offsets 0x207 and 0x208 receive 74 0C, the Old bytes of kGood. The hand-made CheckSums below
    // and the expected "found" bytes depend on these two values.
    image[0x207] = '\x74';
    image[0x208] = '\x0C';
    platform.files[u"/fw/A12.exe"] = image;
  }
  // The image's SHA-256, as a SHA256 value is written.
  std::u16string ImageSha256() {
    // Hashes the bytes as they stand at the time of the call, so a test that alters the image must
    // ask before the change if it wants the original's hash.
    const std::string& image = platform.files[u"/fw/A12.exe"];
    Sha256 hash;
    hash.Update(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    return FormatSha256(hash.Finish().value());
  }
  // Takes the arguments by value, since RunCheck expects the program's name in front and putting
  // it there must not alter a case's own list, which may be const.
  CheckExit Run(std::vector<std::u16string> arguments) {
    arguments.insert(arguments.begin(), u"kestrel-check");
    return RunCheck(platform, errors, arguments);
  }
  // Standard error.
  struct : ReportSink {
    // Appends, so a message that arrives in several pieces is compared as one text.
    void Write(std::u16string_view written) override { text += written; }
    std::u16string text;
  } errors;
};

const std::string kGood =
    "[A12]\nCount=1\nAddr1=VA:00401007\nOld1=74 0C\nNew1=EB 0C\nMemo1=jump\n";

// The CheckSums of the image above and of its copy with EB 0C written, by
// hand: its words MZ 5A4D, e_lfanew 0080, PE 4550, 014C, 0001, 00E0, 010B,
// ImageBase 0040, the section's name .text (742E 7865 0074), sizes and
// places 0200 1000 0200 0200, and 7400 000C at 0x206 sum to 21AA8, folded
// 1AAA, and the length 0x400 added; EB for 74 adds 7700.
constexpr uint64_t kImageChecksum = 0x1AAA + 0x400;
// Offset 0x207 is odd, so the changed byte is the high half of a little-endian word: EB less 74 is
// 77, which adds 0x7700. 0x1AAA + 0x7700 is 0x91AA, with no carry to fold, and the length stays
// the same because a fix overwrites in place.
constexpr uint64_t kCopyChecksum = 0x91AA + 0x400;

// The status is that of the worst thing met, in the findings or in the outcome for an image. A
// clean database still gives kErrors when the run would fail, and a file that cannot be read gives
// kUnreadable even beside an image that would be fixed.
TEST(RunCheck, ExitStatus) {
  // After "--" the word --json is taken as the path of an image, and as no such file exists the
  // case ends in kUnreadable rather than in a JSON report. The failing run expects 75 0C where the
  // image holds 74 0C.
  const struct {
    const char* name;
    std::string database;
    std::vector<std::u16string> arguments;
    CheckExit status;
  } cases[] = {
      {"clean, no image", kGood, {}, CheckExit::kClean},
      {"clean, and the run would apply", kGood, {u"/fw/A12.exe"}, CheckExit::kClean},
      {"a warning", kGood + "Foo=1\n", {}, CheckExit::kWarnings},
      {"a warning, and the run would apply", kGood + "Foo=1\n", {u"/fw/A12.exe"},
       CheckExit::kWarnings},
      {"an error", kGood + "[A12]\n", {}, CheckExit::kErrors},
      {"a clean database, a run that would fail",
       "[A12]\nCount=1\nAddr1=VA:00401007\nOld1=75 0C\nNew1=EB 0C\n", {u"/fw/A12.exe"},
       CheckExit::kErrors},
      {"no section for the image", "[B]\nCount=1\nAddr1=FA:1\nOld1=0\nNew1=1\n",
       {u"/fw/A12.exe"}, CheckExit::kErrors},
      {"an image that is not there", kGood, {u"/fw/A12.exe", u"/fw/B.exe"}, CheckExit::kUnreadable},
      {"a database that is not there", kGood, {u"--db", u"/none.ini"}, CheckExit::kUnreadable},
      {"--db given", kGood, {u"--db", kDefaultDatabase, u"/fw/A12.exe"}, CheckExit::kClean},
      {"--db=FILE", kGood, {u"--db=/opt/kestrel/Kestrel.ini"}, CheckExit::kClean},
      {"-- ends the options", kGood, {u"--", u"--json"}, CheckExit::kUnreadable},
      {"unknown option", kGood, {u"--fix"}, CheckExit::kUsage},
      {"--db without FILE", kGood, {u"--db"}, CheckExit::kUsage},
      {"--help", kGood, {u"--help"}, CheckExit::kClean},
  };
  // A new Checker for each case keeps the output and files of one from reaching the next.
  for (const auto& c : cases) {
    Checker checker(c.database);
    EXPECT_EQ(checker.Run(c.arguments), c.status) << c.name << "\n"
                                                  << EncodeUtf8(checker.platform.out);
    // Whatever happened, no file was created or changed.
    EXPECT_EQ(checker.platform.files.size(), 2u) << c.name;
  }
}

// Fixes the order of the text report: the lint's findings by line, then for each image its
// binding, its entries and the status the run would end with.
TEST(RunCheck, TextReport) {
  Checker checker(kGood + "New1=90\n");
  // /fw/B.exe does not exist, so planning its run fails and it gets just the ending line, with no
  // binding or entries. The duplicate key alone would give kErrors; the missing image raises the
  // result to kUnreadable.
  EXPECT_EQ(checker.Run({u"/fw/A12.exe", u"/fw/B.exe"}), CheckExit::kUnreadable);
  EXPECT_EQ(checker.platform.out,
            u"/opt/kestrel/Kestrel.ini:1: note KC803: section [A12] has no Size or SHA256: a "
            u"run patches any file of its name whose Old bytes match; kestrel-check with that "
            u"file prints the two lines that bind it\n"
            u"/opt/kestrel/Kestrel.ini:7: error KC301: key \"New1\" appeared on line 5 with "
            u"another value: a run reads only that one\n"
            u"/opt/kestrel/Kestrel.ini:1: note: /fw/A12.exe: section [A12] is bound to no file; "
            u"these two lines bind it to this one\n"
            u"Size=1024\n"
            u"SHA256=" + checker.ImageSha256() + u"\n"
            u"/opt/kestrel/Kestrel.ini:3: note: /fw/A12.exe entry 1: would apply at file "
            u"offset 00000207 (VA 00401007): found 74 0C, writes EB 0C\n"
            u"/fw/A12.exe: note: kestrel would end with status 0: Fix Completed!\n"
            u"/fw/B.exe: error: no such file: kestrel would end with status 1: The File Not "
            u"Exist: [/fw/B.exe]\n");
}

// The right file, bound by keys after the entries, on which entry 2 fails.
TEST(RunCheck, TextReportOfAFailingRun) {
  const std::string entries =
      "[A12]\nCount=4\nAddr1=FA:207\nOld1=74 0C\nNew1=EB 0C\nAddr2=FA:207\nOld2=74 0C\n"
      "New2=EB 0C\nAddr3=FA:1\nOld3=1\nNew3=1\nAddr4=FA:1\nOld4=1\nNew4=1\n";
  // Built first for the image alone: its hash has to be known before the database that names it
  // can be written.
  Checker checker(entries);
  // The image does not depend on the database, so the hash taken from the old checker holds for
  // the new one. The right side is complete before the assignment replaces the checker it reads
  // from.
  checker = Checker(entries + "Size=1024\nSHA256=" + EncodeUtf8(checker.ImageSha256()) + "\n");
  // The binding matches and the failure comes from entry 2. No line calls the image fixed, because
  // that is judged on the image itself and not on the overlay, where entry 1 has already written.
  EXPECT_EQ(checker.Run({u"/fw/A12.exe"}), CheckExit::kErrors);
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
            u"/opt/kestrel/Kestrel.ini:16: note: /fw/A12.exe: the right file: Size and SHA256 "
            u"match\n"
            u"/opt/kestrel/Kestrel.ini:3: note: /fw/A12.exe entry 1: would apply at file "
            u"offset 00000207: found 74 0C, writes EB 0C\n"
            u"/opt/kestrel/Kestrel.ini:6: error: /fw/A12.exe entry 2: already applied at file "
            u"offset 00000207: found EB 0C, the New bytes (written there by entry 1 of this "
            u"run), where Old2 expects 74 0C\n"
            u"/opt/kestrel/Kestrel.ini:9: note: /fw/A12.exe entries 3 to 4: not reached\n"
            u"/fw/A12.exe: error: kestrel would end with status 102: File's Original Content "
            u"Not Match!\n");
}

TEST(RunCheck, JsonReport) {
  Checker checker(kGood + "Foo=\"\xC3\xA4\"\n");
  EXPECT_EQ(checker.Run({u"--json", u"/fw/A12.exe"}), CheckExit::kWarnings);
  EXPECT_EQ(
      checker.platform.out,
      u"{\"database\":\"/opt/kestrel/Kestrel.ini\",\"database_link\":null,"
      // The database's size follows its findings, which are written as found.
      u"\"readable\":true,\"unreadable_because\":null,\"findings\":["
      u"{\"line\":1,\"code\":\"KC803\",\"severity\":\"note\",\"message\":\"section "
      u"[A12] has no Size or SHA256: a run patches any file of its name whose Old bytes match; "
      u"kestrel-check with that file prints the two lines that bind it\"},"
      u"{\"line\":7,\"code\":\"KC303\",\"severity\":\"warning\",\"message\":\"key "
      u"\\\"Foo\\\" is never read: a run reads Count, Size, SHA256, AddrN, OldN, NewN and "
      u"MemoN\"}],\"sections\":1,\"entries\":1,"
      u"\"images\":[{\"image\":\"/fw/A12.exe\",\"readable\":true,\"section\":\"A12\","
      u"\"count\":1,\"size\":1024,\"sha256\":\"" + checker.ImageSha256() + u"\","
      u"\"binding\":{\"verdict\":\"unbound\",\"line\":1,\"size\":null,\"sha256\":null,"
      u"\"message\":\"section [A12] is bound to no file; these two lines bind it to this "
      u"one\"},\"entries\":[{\"number\":1,\"line\":3,\"verdict\":\"would-apply\","
      u"\"virtual\":true,\"address\":4198407,\"offset\":519,\"found\":\"74 0C\","
      u"\"old\":\"74 0C\",\"new\":\"EB 0C\",\"memo\":\"jump\",\"written_by\":null,"
      u"\"offset_as_va\":null,\"old_occurrences\":1,\"message\":\"would apply at "
      u"file offset 00000207 (VA 00401007): found 74 0C, writes EB 0C\"}],"
      u"\"findings\":[],"
      u"\"pe\":{\"signed\":false,\"checksum\":0,\"checksum_computed\":" +
      Decimal(kImageChecksum) + u",\"copy_checksum\":0,\"copy_checksum_computed\":" +
      Decimal(kCopyChecksum) + u"},"
      u"\"not_reached\":null,\"fixed\":null,\"status\":0,\"message\":\"Fix Completed!\",\"report\":"
      u"\"ImageBase: 00400000H\\nNumberOfSections: 1\\n----------------[FixNo: 01]"
      u"-----------------\\nVA: 00401007H\\nFA: 00000207H\\nOverwrite 2 Bytes (jump);\\n"
      u"----------------[Fix Completed!]-----------------\\nThe Fixed File is:\\n"
      u"/fw/A12_Fixed.exe\\n\",\"lookup\":null}],\"errors\":0,\"warnings\":1,\"notes\":1,"
      u"\"status\":1}\n");
}

// An image that a run refuses while it holds the New bytes: named as the
// fixed copy only where the binding shows it, or with the entries it holds
// and those it does not, and never offered the lines that would bind the
// section to it.
TEST(RunCheck, AnAlreadyFixedImage) {
  const std::string two = "[A12]\nCount=2\nAddr1=VA:00401007\nOld1=74 0C\nNew1=EB 0C\n"
                          "Addr2=FA:00000300\nOld2=00\nNew2=90\n";
  Checker checker(kGood);
  std::string& image = checker.platform.files[u"/fw/A12.exe"];
  image[0x207] = '\xEB';
  EXPECT_EQ(checker.Run({u"/fw/A12.exe"}), CheckExit::kErrors);
  EXPECT_EQ(checker.platform.out,
            u"/opt/kestrel/Kestrel.ini:1: note KC803: section [A12] has no Size or SHA256: a "
            u"run patches any file of its name whose Old bytes match; kestrel-check with that "
            u"file prints the two lines that bind it\n"
            u"/opt/kestrel/Kestrel.ini:1: note: /fw/A12.exe: section [A12] is bound to no file; "
            u"a run on this one would not end with status 0, so no lines bind it to it\n"
            u"/opt/kestrel/Kestrel.ini:3: error: /fw/A12.exe entry 1: already applied at file "
            u"offset 00000207 (VA 00401007): found EB 0C, the New bytes, where Old1 expects 74 "
            u"0C\n"
            u"/opt/kestrel/Kestrel.ini:1: note: /fw/A12.exe holds the New bytes of every entry "
            u"of [A12]: a copy fixed before, or another build that holds them ([A12] has no Size "
            u"or SHA256 to tell)\n"
            u"/fw/A12.exe: error: kestrel would end with status 102: File's Original Content "
            u"Not Match!\n");

  // Bound to the file it was made for, the fixed one differs in its SHA256.
  Checker original(kGood);
  Checker bound(kGood + "SHA256=" + EncodeUtf8(original.ImageSha256()) + "\n");
  bound.platform.files[u"/fw/A12.exe"][0x207] = '\xEB';
  EXPECT_EQ(bound.Run({u"--json", u"/fw/A12.exe"}), CheckExit::kErrors);
  EXPECT_NE(bound.platform.out.find(u"\"verdict\":\"sha256-differs\""), std::u16string::npos);
  EXPECT_NE(bound.platform.out.find(
                u"\"fixed\":{\"all\":true,\"restored\":\"matches\",\"applied\":[1],"
                u"\"not_applied\":[]}"),
            std::u16string::npos)
      << EncodeUtf8(bound.platform.out);

  // One entry of two in place: no verdict, the entries named.
  Checker partly(two);
  partly.platform.files[u"/fw/A12.exe"][0x207] = '\xEB';
  EXPECT_EQ(partly.Run({u"/fw/A12.exe"}), CheckExit::kErrors);
  EXPECT_NE(partly.platform.out.find(u"/opt/kestrel/Kestrel.ini:1: note: /fw/A12.exe: of [A12], "
                                     u"entry 1 is applied and entry 2 is not\n"),
            std::u16string::npos)
      << EncodeUtf8(partly.platform.out);
  EXPECT_EQ(partly.platform.out.find(u"already fixed"), std::u16string::npos);
  EXPECT_EQ(partly.platform.out.find(u"SHA256="), std::u16string::npos);

  // A wrong file, which holds none of them, gets neither.
  Checker wrong(two);
  wrong.platform.files[u"/fw/A12.exe"][0x207] = '\x75';
  EXPECT_EQ(wrong.Run({u"/fw/A12.exe"}), CheckExit::kErrors);
  EXPECT_EQ(wrong.platform.out.find(u"applied and"), std::u16string::npos);
  EXPECT_EQ(wrong.platform.out.find(u"already fixed"), std::u16string::npos);
}

// An image that holds every New byte is called fixed only when putting the
// Old bytes back gives the file the section binds; any other is neither
// that file nor its fixed copy, in the text, the JSON and the advice alike.
TEST(RunCheck, AlreadyFixedOnlyWhenTheBindingAgrees) {
  const std::string bound = "Size=1024\nSHA256=" + EncodeUtf8(Checker(kGood).ImageSha256()) + "\n";
  const std::u16string note = u"/opt/kestrel/Kestrel.ini:1: note: /fw/A12.exe is ";
  const std::u16string neither =
      note + u"neither the file [A12] was made for nor its fixed copy: the New bytes of every "
             u"entry are in place, but ";
  const std::u16string fixed =
      note + u"already fixed by [A12]: the New bytes of every entry are in place\n";
  const std::u16string use_it =
      u"neither the file [A12] was made for nor its fixed copy (every fix is in place, but ";
  const std::u16string claimed =
      u"already fixed by [A12]: every fix is in place, so it needs none; to fix it again, use "
      u"the original file\n";
  const std::u16string unproven =
      u"/opt/kestrel/Kestrel.ini:1: note: /fw/A12.exe holds the New bytes of every entry of "
      u"[A12]: a copy fixed before, or another build that holds them ([A12] has no Size or "
      u"SHA256 to tell)\n";
  const std::u16string unproven_advice =
      u"every fix of [A12] is in place, but [A12] has no Size or SHA256 to tell a copy fixed "
      u"before from another build that holds these bytes: if this file was fixed before, it "
      u"needs none; else use the file the fixes were made for\n";
  auto json = [](const char16_t* all, const char16_t* restored) {
    return u"\"fixed\":{\"all\":" + std::u16string(all) + u",\"restored\":\"" + restored +
           u"\",\"applied\":[1],\"not_applied\":[]}";
  };
  struct Case {
    const char* name;
    std::string binding;
    std::function<void(std::string&)> change;  // besides the New bytes
    std::u16string note, json, advice;
  } cases[] = {
      {"Size differs", bound, [](std::string& image) { image += '\0'; },
       neither + u"its Size differs\n", json(u"false", u"size-differs"),
       use_it + u"its Size differs): use the file the fixes were made for\n"},
      {"SHA256 differs with the New bytes in place", bound,
       [](std::string& image) { image[0x300] = '\x01'; },
       neither + u"with the Old bytes put back its SHA256 differs\n",
       json(u"false", u"sha256-differs"),
       use_it + u"with the Old bytes put back its SHA256 differs): use the file the fixes were "
                u"made for\n"},
      {"the true fixed copy", bound, [](std::string&) {}, fixed, json(u"true", u"matches"),
       claimed},
      {"an unbound section: another build may hold the same bytes", "",
       [](std::string& image) { image[0x300] = '\x01'; }, unproven, json(u"false", u"unbound"),
       unproven_advice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char16_t* form : {u"", u"--json", u"--advice"}) {
      Checker checker("[A12]\n" + c.binding + kGood.substr(6));
      std::string& image = checker.platform.files[u"/fw/A12.exe"];
      image[0x207] = '\xEB';
      c.change(image);
      const std::u16string wanted = form == std::u16string_view(u"--json") ? c.json
                                    : *form                              ? c.advice
                                                                         : c.note;
      EXPECT_EQ(checker.Run(*form ? std::vector<std::u16string>{form, u"/fw/A12.exe"}
                                  : std::vector<std::u16string>{u"/fw/A12.exe"}),
                CheckExit::kErrors);
      EXPECT_NE(checker.platform.out.find(wanted), std::u16string::npos)
          << EncodeUtf8(form) << ": " << EncodeUtf8(checker.platform.out);
      // No other claim is made beside it.
      for (const char16_t* other : {u"neither the file", u"already fixed"}) {
        if (wanted.find(other) == std::u16string::npos) {
          EXPECT_EQ(checker.platform.out.find(other), std::u16string::npos) << EncodeUtf8(other);
        }
      }
    }
  }
}

// An image that is there but cannot be opened: the system's reason is told.
TEST(RunCheck, UnreadableImage) {
  Checker checker(kGood);
  // The file stays in the platform's list but cannot be opened, which sets this case apart from a
  // missing one: the report gives the system's reason instead of "no such file".
  checker.platform.unreadable.insert(u"/fw/A12.exe");
  EXPECT_EQ(checker.Run({u"/fw/A12.exe"}), CheckExit::kUnreadable);
  EXPECT_NE(checker.platform.out.find(u"/fw/A12.exe: error: cannot be read (Permission denied): "
                                      u"kestrel would end with status "),
            std::u16string::npos)
      << EncodeUtf8(checker.platform.out);
}

TEST(RunCheck, UnreadableDatabase) {
  Checker checker(kGood);
  {
    Checker json(kGood);
    EXPECT_EQ(json.Run({u"--json", u"--db", u"/none.ini"}), CheckExit::kUnreadable);
    EXPECT_NE(json.platform.out.find(u"\"readable\":false,\"unreadable_because\":\"No such file "
                                     u"or directory\","),
              std::u16string::npos)
        << EncodeUtf8(json.platform.out);
  }
  checker.platform.profile = ProfileFile();  // nothing at /none.ini to look up either
  EXPECT_EQ(checker.Run({u"--db", u"/none.ini", u"/fw/A12.exe"}), CheckExit::kUnreadable);
  EXPECT_EQ(checker.platform.out,
            u"/none.ini: error: cannot read the database: No such file or directory\n"
            u"/fw/A12.exe: note: kestrel looks up section [A12] in /none.ini\n"
            u"/fw/A12.exe: note: there is no database at /none.ini\n"
            u"/fw/A12.exe: error: kestrel would end with status 101: Donot have this bios's "
            u"fix information. Feedback to " + std::u16string(msg::kSupportAddress) +
                u" to get help.\n");
}

// Why a run would end with status 101: the section looked up, the
// database read, and what it holds instead, after the lint's findings.
TEST(RunCheck, SaysWhatAStatus101LookedFor) {
  const std::u16string last =
      u"kestrel would end with status 101: Donot have this bios's fix information. Feedback to " +
      std::u16string(msg::kSupportAddress) + u" to get help.\n";
  const std::string entry = "Addr1=FA:0\nOld1=4D\nNew1=4E\n";
  // These sections are bound to no file; that note is not what is tested.
  const auto unbound = [](const std::u16string& at, const std::u16string& section) {
    // `at` is the file with the line of the section's header, and `section` is its name as the
    // database spells it: [a12] keeps its small letter here although the run looks up [A12].
    return at + u": note KC803: section [" + section +
           u"] has no Size or SHA256: a run patches any file of its name whose Old bytes match; "
           u"kestrel-check with that file prints the two lines that bind it\n";
  };
  const std::u16string db = u"/opt/kestrel/Kestrel.ini";
  // The name looked up is the image's file name without .exe, and letter case does not matter:
  // [a12] is found for A12.exe. Near names are listed closest first, so [X58V210 (1)], one letter
  // off, precedes [X58U210] despite its later line. In the name that is not UTF-8 the byte E9 is
  // carried as the unit DCE9: the report repeats the path with it, while the section looked up has
  // U+00E9 in its place.
  const struct {
    const char* name;
    std::string database;
    std::u16string image;
    std::u16string lines;  // before the last one
    bool linked = false;   // the database is a link, as installed
  } cases[] = {
      {"a download renamed, and a slip of one letter",
       "[X58U210]\nCount=1\n" + entry + "[X58V210 (1)]\nCount=1\n" + entry,
       u"/fw/X58U210 (1).exe",
       unbound(db + u":1", u"X58U210") + unbound(db + u":6", u"X58V210 (1)") +
       u"/fw/X58U210 (1).exe: note: kestrel looks up section [X58U210 (1)] in "
       u"/opt/kestrel/Kestrel.ini, beside its real executable\n"
       u"/fw/X58U210 (1).exe: note: the database has no section [X58U210 (1)]; the nearest: "
       u"[X58V210 (1)] on line 6, [X58U210] on line 1\n"},
      {"nothing near", "[A12]\nCount=1\n" + entry, u"/fw/B99.exe",
       unbound(db + u":1", u"A12") +
       u"/fw/B99.exe: note: kestrel looks up section [B99] in /opt/kestrel/Kestrel.ini, beside "
       u"its real executable\n"
       u"/fw/B99.exe: note: the database has no section [B99], and none of a name near it\n"},
      {"a section without Count", "; fixes\n[a12]\n" + entry, u"/fw/A12.exe",
       u"/opt/kestrel/Kestrel.ini:2: error KC401: section [a12] has no Count: a run stops with "
       u"status 101\n" +
       unbound(db + u":2", u"a12") +
       u"/fw/A12.exe: note: kestrel looks up section [A12] in /opt/kestrel/Kestrel.ini, beside "
       u"its real executable\n"
       u"/opt/kestrel/Kestrel.ini:2: note: /fw/A12.exe: section [A12] has no Count\n"},
      {"Count below 1", "[A12]\nCount=-2\n" + entry, u"/fw/A12.exe",
       unbound(db + u":1", u"A12") +
       u"/opt/kestrel/Kestrel.ini:2: error KC402: Count \"-2\" is read as -2, below 1: a run "
       u"stops with status 101\n"
       u"/fw/A12.exe: note: kestrel looks up section [A12] in /opt/kestrel/Kestrel.ini, beside "
       u"its real executable\n"
       u"/opt/kestrel/Kestrel.ini:2: note: /fw/A12.exe: Count \"-2\" reads as -2, below 1\n"},
      {"a file name that is not UTF-8 looks up the section a database reads",
       "[cafe]\nCount=1\n" + entry, u"/fw/caf\xDCE9.exe",
       unbound(db + u":1", u"cafe") +
       u"/fw/caf\xDCE9.exe: note: kestrel looks up section [caf\u00E9] in "
       u"/opt/kestrel/Kestrel.ini, beside its real executable\n"
       u"/fw/caf\xDCE9.exe: note: the database has no section [caf\u00E9]; the nearest: [cafe] "
       u"on line 1\n"},
      {"the installed database: findings name the file the link leads to",
       "[A12]\nCount=0\n" + entry, u"/fw/A12.exe",
       unbound(u"/etc/kestrel/Kestrel.ini:1", u"A12") +
       u"/etc/kestrel/Kestrel.ini:2: error KC402: Count \"0\" is read as 0, below 1: a run "
       u"stops with status 101\n"
       u"/fw/A12.exe: note: kestrel looks up section [A12] in /opt/kestrel/Kestrel.ini, beside "
       u"its real executable, a link to /etc/kestrel/Kestrel.ini\n"
       u"/etc/kestrel/Kestrel.ini:2: note: /fw/A12.exe: Count \"0\" reads as 0, below 1\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checker checker(c.database);
    // The same image under the case's name, so that the run gets past the file and fails on the
    // database.
    checker.platform.files[c.image] = checker.platform.files[u"/fw/A12.exe"];
    if (c.linked) {
      // The link and its target both need to be present: findings name the file in /etc, while the
      // lookup note names the link and adds where it leads.
      checker.platform.links[kDefaultDatabase] = u"/etc/kestrel/Kestrel.ini";
      checker.platform.files[u"/etc/kestrel/Kestrel.ini"] = c.database;
    }
    // The database can be read in each of these cases, so a run that would end with 101 counts as
    // an error and not as kUnreadable.
    EXPECT_EQ(checker.Run({c.image}), CheckExit::kErrors);
    EXPECT_EQ(checker.platform.out, c.lines + c.image + u": error: " + last)
        << EncodeUtf8(checker.platform.out);
  }
  // No database where the run reads it; a link that leads nowhere says
  // where it leads.
  Checker gone("[A12]\nCount=1\n");
  // The constructor supplied the database as a file and as a profile, so both go. The link's
  // target is not among the files either, which leaves it leading nowhere.
  gone.platform.files.erase(kDefaultDatabase);
  gone.platform.profile = ProfileFile();  // nothing to look up either
  gone.platform.links[kDefaultDatabase] = u"/etc/kestrel/Kestrel.ini";
  EXPECT_EQ(gone.Run({u"/fw/A12.exe"}), CheckExit::kUnreadable);
  EXPECT_EQ(gone.platform.out,
            u"/etc/kestrel/Kestrel.ini: error: cannot read the database: No such file or directory\n"
            u"/fw/A12.exe: note: kestrel looks up section [A12] in /opt/kestrel/Kestrel.ini, "
            u"beside its real executable, a link to /etc/kestrel/Kestrel.ini\n"
            u"/fw/A12.exe: note: there is no database at /etc/kestrel/Kestrel.ini\n"
            u"/fw/A12.exe: error: " + last);
}

// A message is one line in both reports, whatever a path holds.
TEST(RunCheck, MessagesAreOneLine) {
  // The line feed is shown as the four characters \x0A, both in the path that opens the line and
  // in the message that quotes it. A raw one would split a finding in two for whoever reads the
  // report line by line.
  Checker text(kGood);
  text.Run({u"/fw/new\nline.exe"});
  EXPECT_EQ(text.platform.out,
            u"/opt/kestrel/Kestrel.ini:1: note KC803: section [A12] has no Size or SHA256: a "
            u"run patches any file of its name whose Old bytes match; kestrel-check with that "
            u"file prints the two lines that bind it\n"
            u"/fw/new\\x0Aline.exe: error: no such file: kestrel would end with status 1: The "
            u"File Not Exist: [/fw/new\\x0Aline.exe]\n");
  Checker json(kGood);
  json.Run({u"--json", u"/fw/new\nline.exe"});
  // JSON escapes the backslash of \x0A once more, so the document holds two of them and a parser
  // gives back the same text as the plain report. The C++ literal doubles each again.
  EXPECT_NE(json.platform.out.find(
                u"\"message\":\"The File Not Exist: [/fw/new\\\\x0Aline.exe]\""),
            std::u16string::npos)
      << EncodeUtf8(json.platform.out);
}

TEST(RunCheck, Version) {
  Checker checker(kGood);
  EXPECT_EQ(checker.Run({u"--version"}), CheckExit::kClean);
  // The macro has to be a string literal: it is joined with its neighbours at compile time and
  // takes their u prefix.
  EXPECT_EQ(checker.platform.out, u"kestrel-check " KESTREL_VERSION "\n");
}

// A check that finds nothing still says which database it read and what
// was in it; one that finds something says only that.
TEST(RunCheck, ACleanCheckSaysWhatItRead) {
  // Both sections carry a Size and a well-formed SHA256 of 64 digits, which keeps the KC803 note
  // away; one note would be enough to lose the "no findings" line. No image is given, so the
  // values are not compared with a file.
  const std::string bound = "Size=1\nSHA256=" + std::string(64, '0') + "\n";
  const std::string two = "[A12]\n" + bound +
                          "Count=2\nAddr1=FA:1\nOld1=01\nNew1=02\nAddr2=FA:2\nOld2=03\nNew2=04\n"
                          "[B]\n" + bound + "Count=1\nAddr1=FA:1\nOld1=01\nNew1=02\n";
  Checker clean(two);
  EXPECT_EQ(clean.Run({}), CheckExit::kClean);
  // The entries are summed over the sections, two in [A12] and one in [B].
  EXPECT_EQ(clean.platform.out, u"/opt/kestrel/Kestrel.ini: 2 sections, 3 entries: no findings\n");
  // Section names ignore letter case, so [b] repeats [B], and that is an error.
  Checker repeated(two + "[b]\nCount=1\n");  // a section no run reads: a finding
  EXPECT_EQ(repeated.Run({}), CheckExit::kErrors);
  EXPECT_EQ(repeated.platform.out.find(u"no findings"), std::u16string::npos);
}

// --advice: for each image one line, what to do next, in plain words.
TEST(RunCheck, AdviceSaysWhatToDoNext) {
  const std::string entry = "Addr1=VA:00401007\n";
  struct Case {
    const char* name;
    std::string database;
    std::u16string image;
    CheckExit status;
    std::u16string advice;
    std::function<void(FakePlatform&)> setup = nullptr;
  } cases[] = {
      {"a directory where the copy goes", kGood, u"/fw/A12.exe", CheckExit::kErrors,
       u"the copy cannot be made: a directory is at /fw/A12_Fixed.exe",
       [](FakePlatform& p) { p.copy_refusals[u"/fw/A12_Fixed.exe"] = CopyRefusal::kDirectoryAtName; }},
      {"a file that cannot be opened", kGood, u"/fw/A12.exe", CheckExit::kUnreadable,
       u"the file cannot be read (Permission denied)",
       [](FakePlatform& p) { p.unreadable.insert(u"/fw/A12.exe"); }},
      {"it would be fixed", kGood, u"/fw/A12.exe", CheckExit::kClean,
       u"kestrel would fix it: every fix of [A12] fits"},
      {"a renamed download", kGood, u"/fw/A12 (1).exe", CheckExit::kErrors,
       u"the database has no section [A12 (1)]; the nearest is [A12]: if this is that file, "
       u"name it A12.exe and try again"},
      {"a section of no name near it", kGood, u"/fw/Q9.exe", CheckExit::kErrors,
       u"the database has no section [Q9]: ask the author of the database for this file's "
       u"fixes"},
      {"another file: its Size differs", "[A12]\nSize=1\nCount=1\n" + entry +
       "Old1=74 0C\nNew1=EB 0C\n", u"/fw/A12.exe", CheckExit::kErrors,
       u"not the file [A12] was made for (its Size differs): use the file the fixes were made "
       u"for, not another build or a copy fixed before"},
      {"an entry that does not match", "[A12]\nCount=1\n" + entry + "Old1=75 0C\nNew1=EB 0C\n",
       u"/fw/A12.exe", CheckExit::kErrors,
       u"entry 1 of [A12] does not match this file (at file offset 00000207 it finds 74 0C, not "
       u"75 0C): another build of this BIOS? Use the file the fixes were made for"},
      {"a file fixed before, or another build: unbound, it cannot tell",
       "[A12]\nCount=1\n" + entry + "Old1=11 22\nNew1=74 0C\n", u"/fw/A12.exe",
       CheckExit::kErrors,
       u"every fix of [A12] is in place, but [A12] has no Size or SHA256 to tell a copy fixed "
       u"before from another build that holds these bytes: if this file was fixed before, it "
       u"needs none; else use the file the fixes were made for"},
      {"a file fixed in part", "[A12]\nCount=2\n" + entry +
       "Old1=11 22\nNew1=74 0C\nAddr2=FA:00000000\nOld2=4D 5A\nNew2=4D 5B\n",
       u"/fw/A12.exe", CheckExit::kErrors,
       u"of [A12], entry 1 is applied and entry 2 is not: a file fixed in part before? Use the "
       u"original file"},
      {"an entry that cannot be read", "[A12]\nCount=1\nAddr1=V\nOld1=74 0C\nNew1=EB 0C\n",
       u"/fw/A12.exe", CheckExit::kErrors,
       u"/opt/kestrel/Kestrel.ini line 3: Addr1 \"V\" is shorter than 3 characters: a run "
       u"stops with status 103: tell the author of the database"},
      {"a SHA256 that cannot be read", "[A12]\nSHA256=12\nCount=1\n" + entry +
       "Old1=74 0C\nNew1=EB 0C\n", u"/fw/A12.exe", CheckExit::kErrors,
       u"/opt/kestrel/Kestrel.ini line 2: SHA256 \"12\" is 2 characters, not 64 hexadecimal "
       u"digits: a run stops with status 103: tell the author of the database"},
      {"no such file", kGood, u"/fw/none.exe", CheckExit::kUnreadable, u"there is no such file"},
      // The database's own mistakes in the section come before what a run
      // would do: a run may even end 0 with them.
      {"a comment after Old", "[A12]\nCount=1\n" + entry + "Old1=74 0C ; jz\nNew1=EB 0C\n",
       u"/fw/A12.exe", CheckExit::kErrors,
       u"/opt/kestrel/Kestrel.ini line 4: Old1 has a comment after its value (it would check "
       u"for 00 bytes): tell the author of the database"},
      {"a comment after New", "[A12]\nCount=1\n" + entry + "Old1=74 0C\nNew1=EB 0C ; jmp\n",
       u"/fw/A12.exe", CheckExit::kErrors,
       u"/opt/kestrel/Kestrel.ini line 5: New1 has a comment after its value (it would write "
       u"00 bytes): tell the author of the database"},
      {"a comment of hexadecimal letters", "[A12]\nCount=1\n" + entry +
       "Old1=74 0C 00 00 00\nNew1=EB 0C ; add\n", u"/fw/A12.exe", CheckExit::kErrors,
       u"/opt/kestrel/Kestrel.ini line 5: New1 has a comment after its value (it would write "
       u"the bytes 00 DD after its value): tell the author of the database"},
      {"an entry past Count", "[A12]\nCount=1\n" + entry +
       "Old1=74 0C\nNew1=EB 0C\nAddr2=FA:00000000\nOld2=4D 5A\nNew2=4D 5B\n",
       u"/fw/A12.exe", CheckExit::kErrors,
       u"/opt/kestrel/Kestrel.ini line 6: entry 2 is past Count=1: a run never reads it, and "
       u"can end with status 0 without this fix: tell the author of the database"},
      {"an error in another section", kGood + "[B]\nCount=1\nAddr1=V\nOld1=01\nNew1=02\n",
       u"/fw/A12.exe", CheckExit::kErrors, u"kestrel would fix it: every fix of [A12] fits"},
      {"an error in a later section of the same name, which no run reads",
       kGood + "[a12]\nCount=1\nAddr1=V\nOld1=01\nNew1=02\n", u"/fw/A12.exe",
       CheckExit::kErrors, u"kestrel would fix it: every fix of [A12] fits"},
      // The user's own mix-ups.
      {"the copy Kestrel made", kGood, u"/fw/A12_Fixed.exe", CheckExit::kErrors,
       u"this is already the fixed copy Kestrel made; the original is A12.exe",
       [](FakePlatform& p) { p.files[u"/fw/A12_Fixed.exe"] = p.files[u"/fw/A12.exe"]; }},
      {"a database beside the file, not the one read", kGood, u"/fw/Q9.exe", CheckExit::kErrors,
       u"a Kestrel.ini lies beside this file, but Kestrel reads /opt/kestrel/Kestrel.ini: put "
       u"it there",
       [](FakePlatform& p) { p.files[u"/fw/Kestrel.ini"] = "[Q9]\nCount=1\n"; }},
      {"the database read is the one beside the file", kGood, u"/opt/kestrel/Q9.exe",
       CheckExit::kErrors,
       u"the database has no section [Q9]: ask the author of the database for this file's "
       u"fixes",
       [](FakePlatform& p) { p.files[u"/opt/kestrel/Q9.exe"] = p.files[u"/fw/A12.exe"]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Checker checker(c.database);
    checker.platform.files[u"/fw/A12 (1).exe"] = checker.platform.files[u"/fw/A12.exe"];
    checker.platform.files[u"/fw/Q9.exe"] = checker.platform.files[u"/fw/A12.exe"];
    if (c.setup) c.setup(checker.platform);
    EXPECT_EQ(checker.Run({u"--advice", c.image}), c.status);
    EXPECT_EQ(checker.platform.out, c.advice + u"\n");
  }
}

// A wrong command line is one line and a pointer to --help on standard
// error, never in the report: with --json, standard output holds nothing
// but JSON.
TEST(RunCheck, AWrongCommandLineGoesToStandardError) {
  struct Case {
    std::vector<std::u16string> arguments;
    std::u16string error;
  } cases[] = {
      {{u"--json", u"--frob"}, u"kestrel-check: unrecognized option '--frob'\n"},
      {{u"--json", u"--db"}, u"kestrel-check: option '--db' requires an argument\n"},
      {{u"-x", u"/fw/A12.exe"}, u"kestrel-check: invalid option -- 'x'\n"},
      {{u"--json", u"--advice", u"/fw/A12.exe"},
       u"kestrel-check: --json and --advice are two forms of the report: give one\n"},
      {{u"--advice"}, u"kestrel-check: --advice is advice on each IMAGE: give one\n"},
  };
  for (const Case& c : cases) {
    Checker checker(kGood);
    EXPECT_EQ(checker.Run(c.arguments), CheckExit::kUsage);
    EXPECT_EQ(checker.platform.out, u"");
    EXPECT_EQ(checker.errors.text,
              c.error + u"Try 'kestrel-check --help' for more information.\n");
  }
}

TEST(RunCheck, HelpListsEveryExitStatus) {
  Checker checker(kGood);
  EXPECT_EQ(checker.Run({u"--help"}), CheckExit::kClean);
  // With a start position of 0, rfind can match nowhere but at the beginning, so this asks whether
  // the help starts with the usage line.
  EXPECT_EQ(checker.platform.out.rfind(u"Usage: kestrel-check ", 0), 0u);
  // Goes through the program's own table of statuses, so one added there without its line in the
  // help fails here.
  for (const auto& info : kCheckExits) {
    // The line breaks on both sides and the fixed spacing make this match a complete line: a
    // number or meaning that is merely part of a longer one does not pass.
    EXPECT_NE(checker.platform.out.find(u"\n    " + Decimal(static_cast<uint64_t>(info.status)) +
                                        u"  " + std::u16string(info.meaning) + u"\n"),
              std::u16string::npos);
  }
}

}  // namespace
}  // namespace kestrel
