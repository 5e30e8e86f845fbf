// kestrel-diff --port against the in-memory platform: random pairs of
// builds whose fixes have a known place in the new one, and the refusals
// of fixes that cannot be placed.
#include "diff/port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"
#include "../../tests/sparse_view.h"
#include "check/check.h"
#include "check/report.h"
#include "check/text_format.h"
#include "diff/diff.h"
#include "fixdb/binding.h"
#include "image/pe_integrity.h"
#include "kestrel/run_fix.h"
#include "platform/sha256.h"
#include "text/text.h"

namespace kestrel {
namespace {

constexpr char16_t kOld[] = u"/fw/A12.exe";
constexpr char16_t kNew[] = u"/fw/A13.exe";
constexpr char16_t kFrom[] = u"/db/Kestrel.ini";

// kestrel-diff --port with OLD's section in the database `from`.
struct Port {
  FakePlatform platform;
  StringSink errors;
  Port(const std::string& old_file, const std::string& new_file, const std::string& from) {
    platform.files[kOld] = old_file;
    platform.files[kNew] = new_file;
    platform.files[kFrom] = from;
    platform.profile = ProfileFile::FromBytes(from);
  }
  DiffExit Run(std::vector<std::u16string> options = {}) {
    std::vector<std::u16string> arguments = {u"kestrel-diff", u"--port", u"--from", kFrom};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {kOld, kNew});
    return RunDiff(platform, errors, arguments);
  }
};

// An entry of OLD's section: its place and bytes.
struct OldEntry {
  size_t at;
  std::string old_bytes, new_bytes;
  bool by_va = false;
};

// .text at VA 0x401000 from file offset 0x400, .data at VA 0x420000 from
// 0x400 + text_size; random bytes from 0x200 on.
std::string Build(std::mt19937_64& random, size_t text_size, size_t size) {
  std::string image = testing::BuildPe(
      0x400000, {{static_cast<uint32_t>(text_size), 0x1000, static_cast<uint32_t>(text_size),
                  0x400, ".text"},
                 {0x10000, 0x20000, static_cast<uint32_t>(size - 0x400 - text_size),
                  static_cast<uint32_t>(0x400 + text_size), ".data"}});
  const size_t headers = image.size();
  image.resize(size);
  for (size_t i = headers; i < size; ++i)
    if (i >= 0x200) image[i] = static_cast<char>(random());
  return image;
}

std::string Hex(const std::string& bytes) {
  return EncodeUtf8(HexBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string SectionOf(const std::vector<OldEntry>& entries, const std::string& extra = "") {
  std::string text = "[A12]\nCount=" + std::to_string(entries.size()) + "\n" + extra;
  for (size_t i = 0; i < entries.size(); ++i) {
    const OldEntry& e = entries[i];
    const std::string n = std::to_string(i + 1);
    char addr[32];
    // .text's bytes are its VAs less 0x401000 plus 0x400.
    std::snprintf(addr, sizeof addr, e.by_va ? "VA:%08zX" : "FA:%08zX",
                  e.by_va ? e.at - 0x400 + 0x401000 : e.at);
    text += "Addr" + n + "=" + addr + "\nOld" + n + "=" + Hex(e.old_bytes) + "\nNew" + n + "=" +
            Hex(e.new_bytes) + "\nMemo" + n + "=fix " + n + "\n";
  }
  return text;
}

// What kestrel makes of `image` named A13.exe with `section`: the status
// and the copy.
std::pair<ExitStatus, std::string> Kestrel(const std::string& section, const std::string& image) {
  FakePlatform platform;
  platform.profile = ProfileFile::FromBytes(section);
  platform.files[kNew] = image;
  const ExitStatus status = RunFix(platform, {u"kestrel", kNew});
  return {status, platform.files[u"/fw/A13_Fixed.exe"]};
}

CheckExit Check(const std::string& section, const std::string& image, std::u16string* report) {
  FakePlatform platform;
  platform.files[u"/db/A13.ini"] = section;
  platform.profile = ProfileFile::FromBytes(section);
  platform.files[kNew] = image;
  StringSink errors;
  const CheckExit status =
      RunCheck(platform, errors, {u"kestrel-check", u"--db", u"/db/A13.ini", kNew});
  *report = platform.out;
  return status;
}

// Two builds of random bytes: the new one has bytes put in and taken out
// between the fixes, clear of the 31 bytes on either side of each that a
// window may take, so that every fix has a known place in it. The port must
// put each fix there, and kestrel with the ported section must make the new
// build with each fix's New bytes at that place and nothing else changed.
TEST(PortSection, RandomPairsPlaceEachFixWhereItMoved) {
  std::mt19937_64 random(20270101);
  size_t by_va = 0, shifted = 0;
  for (int pair = 0; pair < 150; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    const size_t text_size = 0x400 + (random() % 8) * 0x200;
    const std::string old_file = Build(random, text_size, 0x400 + text_size + 0x400 +
                                                              random() % 0x2000);
    // Fixes at least 80 bytes apart, past the headers.
    std::vector<OldEntry> entries;
    for (size_t at = 0x400 + random() % 200; at + 40 < old_file.size();
         at += 80 + random() % 900) {
      OldEntry e;
      e.at = at;
      const size_t length = 1 + random() % 8;
      e.old_bytes = old_file.substr(at, length);
      e.new_bytes = e.old_bytes;
      for (char& b : e.new_bytes)
        b = static_cast<char>(static_cast<uint8_t>(b) ^ (1 + random() % 255));
      e.new_bytes.resize(1 + random() % length);
      e.by_va = at + length <= 0x400 + text_size && random() % 2;
      entries.push_back(e);
    }
    if (entries.size() > 6) entries.resize(6);
    // Edits clear of each fix's bytes and 32 on either side.
    std::vector<std::pair<size_t, size_t>> clear = {{0, 0x400}};  // the headers too
    for (const OldEntry& e : entries)
      clear.emplace_back(e.at >= 32 ? e.at - 32 : 0, e.at + e.old_bytes.size() + 32);
    // Offset in OLD -> bytes added (positive) or taken out (negative) there.
    std::map<size_t, long> edits;
    for (int k = 0, tries = 0; k < 4 && tries < 100; ++tries) {
      const size_t at = random() % old_file.size();
      const size_t length = 1 + random() % 300;
      const bool insert = random() % 2;
      const size_t end = insert ? at : at + length;
      bool ok = end <= old_file.size();
      for (const auto& [a, b] : clear) ok = ok && (end <= a || at >= b) && !(at > a && at < b);
      for (const auto& [a, n] : edits)
        ok = ok && (end < a || at > a + (n < 0 ? static_cast<size_t>(-n) : 0));
      if (!ok) continue;
      edits[at] = insert ? static_cast<long>(length) : -static_cast<long>(length);
      ++k;
    }
    std::string new_file;
    size_t from = 0;
    for (const auto& [at, n] : edits) {
      new_file += old_file.substr(from, at - from);
      from = at;
      if (n > 0) {
        for (long i = 0; i < n; ++i) new_file.push_back(static_cast<char>(random()));
      } else {
        from += static_cast<size_t>(-n);
      }
    }
    new_file += old_file.substr(from);
    // Where each fix goes, and what kestrel makes of NEW with them.
    std::string expected = new_file;
    for (const OldEntry& e : entries) {
      long shift = 0;
      for (const auto& [at, n] : edits)
        if (at < e.at) shift += n;
      const size_t place = static_cast<size_t>(static_cast<long>(e.at) + shift);
      expected.replace(place, e.new_bytes.size(), e.new_bytes);
      shifted += shift != 0;
    }

    const std::string from_db = SectionOf(entries);
    Port port(old_file, new_file, from_db);
    ASSERT_EQ(port.Run(), DiffExit::kDone) << from_db << EncodeUtf8(port.errors.text_);
    const std::string section = EncodeUtf8(port.platform.out);
    ASSERT_EQ(section.rfind("[A13]\nCount=" + std::to_string(entries.size()) + "\n", 0), 0u)
        << section;
    for (size_t i = 0; i < entries.size(); ++i)
      EXPECT_NE(section.find("Memo" + std::to_string(i + 1) + "=fix " + std::to_string(i + 1) +
                             "\n"),
                std::string::npos);
    const auto [status, fixed] = Kestrel(section, new_file);
    ASSERT_EQ(status, ExitStatus::kOk) << section;
    ASSERT_TRUE(fixed == expected) << section;
    std::u16string report;
    EXPECT_EQ(Check(section, new_file, &report), CheckExit::kClean) << section << EncodeUtf8(report);
    by_va += section.find("=VA:") != std::string::npos;
  }
  EXPECT_GT(by_va, 50u);
  EXPECT_GT(shifted, 100u);
}

// The fixture of the refusals: .text of random bytes, with a run of zeros
// from 0x700 to 0x780, and a CheckSum that is set.
std::string Fixture() {
  std::mt19937_64 random(5);
  std::string image = Build(random, 0x400, 0xC00);
  std::fill(image.begin() + 0x700, image.begin() + 0x780, '\0');
  testing::PutLe(&image, 0x80 + kNtOptionalHeader + kOptionalCheckSum, 0x12345678, 4);
  return image;
}

std::string Bytes(const std::string& file, size_t at, size_t length) {
  return file.substr(at, length);
}

std::string TwoFixes(const std::string& image) {
  return SectionOf({{0x480, Bytes(image, 0x480, 2), "\xEB\x0C", true},
                    {0x600, Bytes(image, 0x600, 1), "\x90", true}});
}

// Bytes [at, at + length) of `image` with fresh ones.
std::string Scrambled(std::string image, size_t at, size_t length) {
  for (size_t i = at; i < at + length; ++i) image[i] = static_cast<char>(image[i] ^ 0x3C);
  return image;
}

TEST(PortSection, Refusals) {
  const std::string img = Fixture();
  // NEW: 0x40 bytes put in before the first fix, so that a fix that is
  // placed moves.
  const std::string moved = img.substr(0, 0x420) + std::string(0x40, '\x11') + img.substr(0x420);
  const std::string context = img.substr(0x480 - 40, 82);  // fix 1 with 40 bytes each side
  struct Case {
    const char* name;
    std::string from, new_file;
    std::vector<std::u16string> options;
    DiffExit status;
    std::u16string says;  // standard error, whole
  };
  const Case cases[] = {
      {"the bytes of a fix changed where the code around it moved", TwoFixes(img),
       Scrambled(moved, 0x4C0 - 40, 82), {}, DiffExit::kRefused,
       u"kestrel-diff: entry 1: the code around it moved to VA 004010C0, where the bytes are "
       u"FD DA, not C1 E6: an operand that changed with the build? make this fix anew on "
       u"/fw/A13.exe (kestrel-diff /fw/A13.exe PATCHED)\n"},
      {"two windows place a fix apart", TwoFixes(img),
       // Its bytes and those before it here, its bytes and those after it
       // there, and none of it where it was.
       Scrambled(moved, 0x4C0 - 40, 82) + img.substr(0x480 - 30, 32) + "\x22\x22" +
           img.substr(0x480, 32),
       {}, DiffExit::kRefused,
       u"kestrel-diff: entry 1: two windows around it point apart: the bytes C1 E6 04 occur once "
       u"in /fw/A13.exe, at file offset 00000C62, and the bytes D3 C1 E6 occur once in "
       u"/fw/A13.exe, at file offset 00000C5D; widen entry 1's Old in the old section (more of "
       u"the bytes around it in /fw/A12.exe) until they agree\n"},
      {"a window unique in both points away from where the code moved", TwoFixes(img),
       // The bytes next to the fix changed where it moved, and the fix with
       // its old neighbours is put after the end.
       Scrambled(Scrambled(moved, 0x4C0 - 3, 3), 0x4C2, 3) + img.substr(0x480 - 2, 6), {},
       DiffExit::kRefused,
       u"kestrel-diff: entry 1: the code around it moved to VA 004010C0, but the bytes "},
      {"no anchor after a fix: NEW ends soon after it", TwoFixes(img), moved.substr(0, 0x650), {},
       DiffExit::kRefused,
       u"kestrel-diff: entry 2: no run of 24 bytes after it, within 512 bytes, occurs once in "
       u"both files: the code around it cannot be followed; make this fix anew on /fw/A13.exe "
       u"(kestrel-diff /fw/A13.exe PATCHED)\n"},
      {"bytes put in between a fix and the code before it", TwoFixes(img),
       moved.substr(0, 0x4BF) + "\x33" + moved.substr(0x4BF), {}, DiffExit::kRefused,
       u"kestrel-diff: entry 1: the code before it moved to VA 004010A7 and the code after it to "
       u"VA 004010C3, not as one piece: what lies between changed; make this fix anew on "
       u"/fw/A13.exe (kestrel-diff /fw/A13.exe PATCHED)\n"},
      {"OLD's section does not fix OLD",
       SectionOf({{0x480, "\x99\x99", "\xEB\x0C", true}}), moved, {}, DiffExit::kRefused,
       u"kestrel-diff: [A12] of /db/Kestrel.ini does not fix /fw/A12.exe: kestrel would end "
       u"with status 102: File's Original Content Not Match!; a section must fix OLD before it "
       u"can be moved (kestrel-check /fw/A12.exe says why)\n"},
      {"no section for OLD", "[B7]\nCount=1\n", moved, {}, DiffExit::kRefused,
       u"kestrel-diff: [A12] of /db/Kestrel.ini does not fix /fw/A12.exe: kestrel would end "
       u"with status 101: Donot have this bios's fix information. Feedback to "},
      {"a fix of the CheckSum field", SectionOf({{0xD8, Bytes(img, 0xD8, 4), "\x01\x02"}}), moved,
       {}, DiffExit::kRefused,
       u"kestrel-diff: a change at file offset 000000D8 touches the PE CheckSum field (file "
       u"offsets 000000D8 to 000000DB); --allow-headers lets it through\n"},
      {"a name for NEW that no header holds", TwoFixes(img), moved, {u"--section", u"A]13"},
       DiffExit::kUsage, u"kestrel-diff: --section: no section header can name [A]13]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Port port(img, c.new_file, c.from);
    const auto before = port.platform.files;
    EXPECT_EQ(port.Run(c.options), c.status);
    EXPECT_EQ(port.errors.text_.substr(0, c.says.size()), c.says) << EncodeUtf8(port.errors.text_);
    EXPECT_EQ(port.errors.text_.find(u".;"), std::u16string::npos);  // two sentences run together
    EXPECT_TRUE(port.platform.out.empty()) << EncodeUtf8(port.platform.out);
    EXPECT_TRUE(port.platform.files == before);
  }
}

// What refuses a section whichever way its entries were found refuses the
// port of OLD's fixes to NEW with the same words as the plain diff of NEW
// and NEW with those fixes made: an entry no Addr can reach (NEW is OLD
// past 4 GiB of zeros, no section holding it), and a fix of the CheckSum.
TEST(PortSection, RefusesAsThePlainDiffDoes) {
  if (!kSparseViews) GTEST_SKIP() << "a file past 4 GiB needs a 64-bit POSIX build";
  const std::string img = Fixture();
  constexpr char16_t kPatched[] = u"/fw/new/A13.exe";
  struct Case {
    const char* name;
    std::vector<OldEntry> fixes;
    size_t new_size;
    uint64_t old_at;  // where OLD's bytes lie in NEW
    std::u16string says;
  };
  const uint64_t past = uint64_t{1} << 32;
  const Case cases[] = {
      // Its first fix keeps its first byte: the change named is the second.
      {"a fix past 4 GiB",
       {{0x480, Bytes(img, 0x480, 2), Bytes(img, 0x480, 1) + "\x0C", true},
        {0x600, Bytes(img, 0x600, 1), "\x90", true}},
       static_cast<size_t>(past + img.size()), past,
       u"kestrel-diff: the change at file offset 100000481 lies past 4 GiB where no section "
       u"holds it: no entry can address it\n"},
      {"a fix of the CheckSum field", {{0xD8, Bytes(img, 0xD8, 4), "\x01\x02"}}, img.size(), 0,
       u"kestrel-diff: a change at file offset 000000D8 touches the PE CheckSum field (file "
       u"offsets 000000D8 to 000000DB); --allow-headers lets it through\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SparsePlatform::Sparse new_file{c.new_size, {{c.old_at, img}}};
    SparsePlatform::Sparse fixed = new_file;
    for (const OldEntry& e : c.fixes) fixed.pieces.emplace_back(c.old_at + e.at, e.new_bytes);
    const std::string from = SectionOf(c.fixes);

    SparsePlatform port;
    port.files[kOld] = img;
    port.files[kFrom] = from;
    port.profile = ProfileFile::FromBytes(from);
    port.sparse[kNew] = new_file;
    StringSink port_errors;
    EXPECT_EQ(RunDiff(port, port_errors, {u"kestrel-diff", u"--port", u"--from", kFrom, kOld, kNew}),
              DiffExit::kRefused);

    SparsePlatform diff;
    diff.sparse[kNew] = new_file;
    diff.sparse[kPatched] = fixed;
    StringSink diff_errors;
    EXPECT_EQ(RunDiff(diff, diff_errors, {u"kestrel-diff", kNew, kPatched}), DiffExit::kRefused);

    EXPECT_EQ(port_errors.text_, c.says) << EncodeUtf8(port_errors.text_);
    EXPECT_EQ(diff_errors.text_, c.says) << EncodeUtf8(diff_errors.text_);
    EXPECT_TRUE(port.out.empty() && diff.out.empty());
  }
}

// Where a window cannot tell (its bytes repeat in NEW, or in OLD), the
// code around the fix can: it is placed where that moved.
TEST(PortSection, TheCodeAroundAFixPlacesItWhereWindowsCannot) {
  const std::string img = Fixture();
  const std::string moved = img.substr(0, 0x420) + std::string(0x40, '\x11') + img.substr(0x420);
  const std::string context = img.substr(0x480 - 40, 82);  // fix 1 with 40 bytes each side
  struct Case {
    const char* name;
    std::string from, new_file, fixed;
  };
  std::string two_fixed = moved + context;
  two_fixed.replace(0x4C0, 2, "\xEB\x0C");
  two_fixed[0x640] = '\x90';
  std::string zeros_fixed = moved;
  zeros_fixed.replace(0x780, 2, "\x01\x02");
  const Case cases[] = {
      {"its window twice in NEW", TwoFixes(img), moved + context, two_fixed},
      {"among zeros, where no window occurs once in OLD",
       SectionOf({{0x740, std::string(2, '\0'), "\x01\x02", true}}), moved, zeros_fixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Port port(img, c.new_file, c.from);
    ASSERT_EQ(port.Run({u"--section", u"A13.rom"}), DiffExit::kDone)
        << EncodeUtf8(port.errors.text_);
    const std::string section = EncodeUtf8(port.platform.out);
    FakePlatform platform;
    platform.profile = ProfileFile::FromBytes(section);
    platform.files[u"/fw/A13.rom.exe"] = c.new_file;
    ASSERT_EQ(RunFix(platform, {u"kestrel", u"/fw/A13.rom.exe"}), ExitStatus::kOk) << section;
    EXPECT_TRUE(platform.files[u"/fw/A13.rom_Fixed.exe"] == c.fixed) << section;
  }
}

// Bytes that occur once in both builds are not the same code: each of
// these would be placed by a window alone, on the wrong instruction.
TEST(PortSection, RefusesWhatOnlyLooksLikeTheSamePlace) {
  const std::string img = Fixture();
  const std::string call = "\xE8\x11\x22\x33\x44", cmp_je = "\x66\x81\xFA\x02\x02\x74\x10";
  std::string with_call = img, with_cmp = img, twins = img;
  with_call.replace(0x600, 5, call);
  with_cmp.replace(0x600, 7, cmp_je);
  // Two functions alike but for their second byte and one near the fix.
  twins.replace(0x580, 0x80, img.substr(0x500, 0x80));
  twins[0x582] ^= 0x55;
  twins[0x5C8] ^= 0x55;
  struct Case {
    const char* name;
    std::string old_file, from, new_file;
    std::u16string says;  // in the one line of standard error
  };
  // The call's target moved: another displacement where it is, and the
  // old one, by chance, on another call.
  std::string relocated = with_call;
  relocated.replace(0x600, 5, "\xE8\x55\x66\x77\x88");
  relocated.replace(0x900, 5, call);
  // The jump's displacement changed, and copies of the compare and jump
  // inlined elsewhere, one with the bytes after it as they were.
  std::string inlined = with_cmp;
  inlined[0x606] = '\x14';
  for (const size_t at : {size_t{0x680}, size_t{0x6C0}, size_t{0x880}}) inlined.replace(at, 7, cmp_je);
  inlined.replace(0x900, 7 + 8, with_cmp.substr(0x600, 7 + 8));
  const std::string swapped = twins.substr(0, 0x500) + twins.substr(0x580, 0x80) +
                              twins.substr(0x500, 0x80) + twins.substr(0x600);
  // A build that adds a second function like the fixed one, after it.
  const std::string second = img.substr(0, 0x510) + img.substr(0x500, 0x10) + img.substr(0x510);
  const Case cases[] = {
      {"a call whose displacement changed", with_call,
       SectionOf({{0x600, call, std::string(5, '\x90'), true}}), relocated,
       u"entry 1: the code around it moved to VA 00401200, where the bytes are E8 55 66 77 88, "
       u"not E8 11 22 33 44: an operand that changed with the build? make this fix anew on "
       u"/fw/A13.exe (kestrel-diff /fw/A13.exe PATCHED)\n"},
      {"inlined copies of a compare and jump", with_cmp,
       SectionOf({{0x605, "\x74\x10", "\x75\x10", true}}), inlined,
       u"entry 1: the code around it moved to VA 00401205, where the bytes are 74 14, not 74 "
       u"10: an operand that changed with the build?"},
      {"twin functions that swapped places", twins,
       SectionOf({{0x540, twins.substr(0x540, 2), "\x90\x90", true}}), swapped,
       u"entry 1: the code around it was reordered in /fw/A13.exe; make this fix anew on "
       u"/fw/A13.exe (kestrel-diff /fw/A13.exe PATCHED)\n"},
      {"a second function like the fixed one", img,
       SectionOf({{0x504, img.substr(0x504, 2), "\x90\x90", true}}), second,
       u"entry 1: two windows around it point apart: the bytes "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Port port(c.old_file, c.new_file, c.from);
    EXPECT_EQ(port.Run(), DiffExit::kRefused);
    EXPECT_EQ(port.errors.text_.substr(0, 14 + c.says.size()), u"kestrel-diff: " + c.says)
        << EncodeUtf8(port.errors.text_);
    EXPECT_TRUE(port.platform.out.empty());
  }
}

// Without --from, OLD's section comes from the database beside the
// program: where that is missing or lacks it, the refusal says so and
// names --from, in one sentence.
TEST(PortSection, TheDefaultDatabaseNamesFrom) {
  const std::string img = Fixture();
  struct Case {
    const char* name;
    std::optional<std::string> beside;
    std::u16string says;
  };
  const Case cases[] = {
      {"no database", std::nullopt,
       u"kestrel-diff: there is no database /bin/Kestrel.ini, the one kestrel /fw/A12.exe reads: "
       u"--from DB names the database that holds OLD's section\n"},
      {"no section for OLD", "[B7]\nCount=1\n",
       u"kestrel-diff: [A12] is not in /bin/Kestrel.ini, the one kestrel /fw/A12.exe reads: "
       u"--from DB names the database that holds OLD's section\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Port port(img, img, "");
    port.platform.files.erase(kFrom);
    port.platform.executable = u"/bin/kestrel-diff";
    if (c.beside) {
      port.platform.files[u"/bin/Kestrel.ini"] = *c.beside;
      port.platform.profile = ProfileFile::FromBytes(*c.beside);
    }
    EXPECT_EQ(RunDiff(port.platform, port.errors, {u"kestrel-diff", u"--port", kOld, kNew}),
              DiffExit::kRefused);
    EXPECT_EQ(port.errors.text_, c.says);
  }
}

// OLD's fixed copy given as OLD: its section ends with status 102 on it,
// and it already holds every New byte. One that holds them but is not the
// bound file's fixed copy is refused as any file the section does not fix.
TEST(PortSection, RefusesAFixedOld) {
  const std::string img = Fixture();
  std::string fixed = img;
  fixed.replace(0x480, 2, "\xEB\x0C");
  fixed[0x600] = '\x90';
  std::string other = fixed;
  other[0x900] = static_cast<char>(~other[0x900]);
  const std::string binding = "Size=" + std::to_string(img.size()) + "\nSHA256=" +
                              EncodeUtf8(FormatSha256(Sha256OfBytes(img).value())) + "\n";
  const std::u16string refused =
      u"kestrel-diff: [A12] of /db/Kestrel.ini does not fix /fw/A12.exe: kestrel would end "
      u"with status 102: File's Original Content Not Match!; ";
  const std::u16string already = u"/fw/A12.exe looks already fixed by it: give the file it was "
                                 u"made for\n";
  const std::u16string not_it = u"a section must fix OLD before it can be moved (kestrel-check "
                                u"/fw/A12.exe says why)\n";
  struct Case {
    const char* name;
    std::string binding, old_file;
    std::u16string says;
  } cases[] = {
      {"the true fixed copy", binding, fixed, already},
      {"an unbound section", "", other, already},
      {"Size differs", binding, fixed + '\0', not_it},
      {"SHA256 differs with the New bytes in place", binding, other, not_it},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = SectionOf({{0x480, Bytes(img, 0x480, 2), "\xEB\x0C", true},
                                        {0x600, Bytes(img, 0x600, 1), "\x90", true}},
                                       c.binding);
    Port port(c.old_file, img, from);
    EXPECT_EQ(port.Run(), DiffExit::kRefused);
    EXPECT_EQ(port.errors.text_, refused + c.says);
  }
}

// Entries whose bytes overlap: the later one checks what the earlier one
// wrote, in NEW as in OLD; and a window ported whole keeps its place
// within a section, as a VA, or outside it, as an FA.
TEST(PortSection, OverlappingEntriesAndAddresses) {
  const std::string img = Fixture();
  const std::string moved = img.substr(0, 0x420) + std::string(0x40, '\x11') + img.substr(0x420);
  std::string from = SectionOf({{0x480, Bytes(img, 0x480, 3), "\x01\x02\x03", true},
                                {0x481, "\x02\x03", "\x05", true},
                                {0xB00, Bytes(img, 0xB00, 2), "\x07\x07"}});
  Port port(img, moved, from);
  ASSERT_EQ(port.Run({u"--section", u"A13.rom"}), DiffExit::kDone) << EncodeUtf8(port.errors.text_);
  const std::string section = EncodeUtf8(port.platform.out);
  EXPECT_EQ(section.rfind("[A13.rom]\nCount=3\n", 0), 0u) << section;
  EXPECT_NE(section.find("Addr1=VA:"), std::string::npos) << section;
  EXPECT_NE(section.find("Addr3=VA:"), std::string::npos) << section;
  std::string expected = moved;
  expected.replace(0x4C0, 3, "\x01\x05\x03");
  expected.replace(0xB40, 2, "\x07\x07");
  FakePlatform platform;
  platform.profile = ProfileFile::FromBytes(section);
  platform.files[u"/fw/A13.rom.exe"] = moved;
  ASSERT_EQ(RunFix(platform, {u"kestrel", u"/fw/A13.rom.exe"}), ExitStatus::kOk) << section;
  EXPECT_TRUE(platform.files[u"/fw/A13.rom_Fixed.exe"] == expected) << section;
}

// A fix whose bytes, with up to 30 on either side, occur twice in OLD: only
// a window of the full 32 bytes, reaching one byte past the repeat, is
// once in OLD. The port places it by that window.
TEST(PortSection, AFixPlacedOnlyByAWindowOfTheFull32Bytes) {
  std::string img = Fixture();
  constexpr size_t kFix = 0x480, kRepeat = 61, kStart = kFix - 30, kCopy = 0x900;
  img.replace(kCopy, kRepeat, img.substr(kStart, kRepeat));
  // The bytes just outside the two repeats differ.
  img[kCopy - 1] = static_cast<char>(img[kStart - 1] ^ 0x5A);
  img[kCopy + kRepeat] = static_cast<char>(img[kStart + kRepeat] ^ 0x5A);
  const std::string moved = img.substr(0, 0x420) + std::string(0x40, '\x11') + img.substr(0x420);
  Port port(img, moved, SectionOf({{kFix, Bytes(img, kFix, 1), "\x90", true}}));
  ASSERT_EQ(port.Run(), DiffExit::kDone) << EncodeUtf8(port.errors.text_);
  const std::string section = EncodeUtf8(port.platform.out);
  std::string expected = moved;
  expected[kFix + 0x40] = '\x90';
  const auto [status, fixed] = Kestrel(section, moved);
  ASSERT_EQ(status, ExitStatus::kOk) << section;
  EXPECT_TRUE(fixed == expected) << section;
}


// `image` with DYNAMIC_BASE and a relocation table of one block for page
// 0x1000 at file offset `table` (in .data, RVA 0x20000 from file 0x800),
// holding `entries`.
std::string WithRelocations(std::string image, size_t table, const std::vector<uint16_t>& entries) {
  const size_t size = 8 + 2 * entries.size();
  testing::PutLe(&image, 0x80 + kNtOptionalHeader + 92, 16, 4);  // NumberOfRvaAndSizes
  testing::PutLe(&image, 0x80 + kNtOptionalHeader + 70, 0x40, 2);
  testing::PutLe(&image, 0x80 + kNtOptionalHeader + 96 + 5 * 8, table - 0x800 + 0x20000, 4);
  testing::PutLe(&image, 0x80 + kNtOptionalHeader + 96 + 5 * 8 + 4, size, 4);
  testing::PutLe(&image, table, 0x1000, 4);
  testing::PutLe(&image, table + 4, size, 4);
  for (size_t i = 0; i < entries.size(); ++i) testing::PutLe(&image, table + 8 + 2 * i, entries[i], 2);
  return image;
}

// A NOP over a word the loader relocates, in a section that made the
// relocation padding: the port carries that choice to NEW, whose code
// moved 0x40 bytes on and whose table lies elsewhere, in another order.
TEST(PortSection, CarriesTheChoiceToNeutralizeRelocations) {
  // OLD: HIGHLOW for RVA 0x1082 (file 0x482..0x485) at 0x908, another
  // for RVA 0x1200 at 0x90A.
  const std::string img = WithRelocations(Fixture(), 0x900, {0x3082, 0x3200});
  const std::string nops(6, '\x90');
  const OldEntry code{0x480, Bytes(img, 0x480, 6), nops, true};
  const std::string cleared("\x82\x00", 2);
  std::string moved = img.substr(0, 0x420) + std::string(0x40, '\x11') + img.substr(0x420);
  moved = WithRelocations(moved, 0xA00, {0x3240, 0x30C2, 0x0000});
  std::string nopped = moved;
  nopped.replace(0x4C0, 6, nops);
  std::string neutralized = nopped;
  neutralized[0xA0B] = '\x00';  // 0x30C2 made 0x00C2: padding

  const std::u16string other_shape =
      u"kestrel-diff: entry 2 writes into the relocation table of /fw/A12.exe at file offset ";
  const std::u16string not_the_shape =
      u", and not only to make a relocation entry the other fixes meet padding: where that "
      u"belongs in /fw/A13.exe's table cannot be told; make this fix anew on /fw/A13.exe\n";
  struct Case {
    const char* name;
    std::string from;
    std::vector<std::u16string> options;
    DiffExit status;
    std::u16string says;  // the start of standard error
    std::string fixed;    // with kDone: what kestrel makes of NEW
    bool relocated;       // with kDone: kestrel-check still finds KC905
  };
  const Case cases[] = {
      {"neutralized in OLD: NEW's own entry made padding",
       SectionOf({code, {0x908, "\x82\x30", cleared}}), {}, DiffExit::kDone, u"", neutralized,
       false},
      {"kept in OLD (no table entry): refused as for a diff",
       SectionOf({code}), {}, DiffExit::kRefused,
       u"kestrel-diff: warning KC905: entry 1: New1 changes bytes at VA 004010C2..004010C5 that "
       u"the loader relocates (HIGHLOW at RVA 000010C2)", "", false},
      {"kept in OLD, neutralize given", SectionOf({code}), {u"--relocations=neutralize"},
       DiffExit::kDone, u"", neutralized, false},
      {"neutralized in OLD, keep given: the choice given wins",
       SectionOf({code, {0x908, "\x82\x30", cleared}}), {u"--relocations=keep"}, DiffExit::kDone,
       u"", nopped, true},
      {"a table entry that writes another type", SectionOf({code, {0x908, "\x82\x30", "\x82\x10"}}),
       {}, DiffExit::kRefused, other_shape + u"00000909" + not_the_shape, "", false},
      {"a table entry that makes padding of a relocation no fix meets",
       SectionOf({code, {0x90A, std::string("\x00\x32", 2), std::string("\x00\x02", 2)}}),
       {u"--relocations=neutralize"}, DiffExit::kRefused, other_shape + u"0000090B" + not_the_shape, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Port port(img, moved, c.from);
    const DiffExit status = port.Run(c.options);
    if (status != c.status) {
      ADD_FAILURE() << "status " << static_cast<int>(status) << ": " << EncodeUtf8(port.errors.text_);
      continue;
    }
    EXPECT_EQ(port.errors.text_.substr(0, c.says.size()), c.says) << EncodeUtf8(port.errors.text_);
    if (c.status != DiffExit::kDone) {
      EXPECT_TRUE(port.platform.out.empty());
      continue;
    }
    const std::string section = EncodeUtf8(port.platform.out);
    const auto [fixed, copy] = Kestrel(section, moved);
    EXPECT_EQ(fixed, ExitStatus::kOk) << section;
    EXPECT_TRUE(copy == c.fixed) << section;
    std::u16string report;
    Check(section, moved, &report);
    EXPECT_EQ(report.find(u"KC905") != std::u16string::npos, c.relocated) << EncodeUtf8(report);
  }
}

}  // namespace
}  // namespace kestrel
