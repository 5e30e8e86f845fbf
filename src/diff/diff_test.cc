// kestrel-diff against the in-memory platform, through the same code as the
// program: a thousand random pairs whose sections kestrel and kestrel-check
// must then take exactly, the refusals, and the databases it adds to.
#include "diff/diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "../../tests/fake_platform.h"
#include "../../tests/pe_builder.h"
#include "check/check.h"
#include "check/report.h"
#include "check/text_format.h"
#include "diff/entries.h"
#include "image/pe_integrity.h"
#include "kestrel/run_fix.h"
#include "run/steps.h"
#include "text/text.h"

namespace kestrel {
namespace {

using testing::BuildPe;
using testing::PutLe;
using testing::TestSection;

constexpr char16_t kOriginal[] = u"/fw/A12.exe";
constexpr char16_t kPatched[] = u"/fw/new/A12.exe";
constexpr char16_t kDatabase[] = u"/db/Kestrel.ini";

// kestrel-diff on two files held in memory.
struct Diff {
  FakePlatform platform;
  StringSink errors;
  DiffExit status = DiffExit::kUsage;
  Diff(const std::string& original, const std::string& patched) {
    platform.files[kOriginal] = original;
    platform.files[kPatched] = patched;
  }
  DiffExit Run(std::vector<std::u16string> arguments) {
    arguments.insert(arguments.begin(), u"kestrel-diff");
    status = RunDiff(platform, errors, arguments);
    return status;
  }
  DiffExit Run() { return Run({kOriginal, kPatched}); }
};

// What kestrel makes of `image` with `database`: the status and the copy.
std::pair<ExitStatus, std::string> Kestrel(const std::string& database, const std::string& image) {
  FakePlatform platform;
  platform.profile = ProfileFile::FromBytes(database);
  platform.files[kOriginal] = image;
  const ExitStatus status = RunFix(platform, {u"kestrel", kOriginal});
  return {status, platform.files[u"/fw/A12_Fixed.exe"]};
}

// What kestrel-check says of `database` and `image`.
CheckExit Check(const std::string& database, const std::string& image, std::u16string* report) {
  FakePlatform platform;
  platform.files[kDatabase] = database;
  platform.profile = ProfileFile::FromBytes(database);
  platform.files[kOriginal] = image;
  StringSink errors;
  const CheckExit status =
      RunCheck(platform, errors, {u"kestrel-check", u"--db", kDatabase, kOriginal});
  *report = platform.out;
  return status;
}

// A PE32 image of a random layout: sections in order and out of it,
// overlapping, without raw data, with a zero-filled tail or padding,
// pointing past the end; contents random, flat, or a repeated pattern.
std::string RandomImage(std::mt19937_64& random) {
  auto below = [&](uint64_t n) { return static_cast<uint32_t>(random() % n); };
  const uint32_t bases[] = {0x400000, 0x10000000, below(0x10000) << 16, 0xFFFF0000};
  const uint32_t base = bases[below(4)];
  const size_t count = below(7);
  const uint32_t headers = 0x200 + 0x200 * (count > 4);
  std::vector<TestSection> sections;
  uint32_t va = 0x1000, raw = headers;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t size = 1 + below(0x600);
    uint32_t vs = size, srd = (size + 0x1FF) & ~0x1FFu, ptr = raw;
    switch (below(6)) {
      case 0: srd = 0, ptr = 0; break;                    // uninitialised
      case 1: srd = size / 2; break;                      // a zero-filled tail
      case 2: vs = size / 3 + 1; break;                   // padding past VirtualSize
      case 3: if (!sections.empty()) va = sections.back().virtual_address; break;  // overlap
      case 4: ptr = below(headers + 0x400); break;        // raw data anywhere
      default: break;
    }
    sections.emplace_back(vs, va, srd, ptr, ".s" + std::to_string(i));
    va += (vs + 0xFFF) & ~0xFFFu;
    if (ptr == raw) raw += srd;
  }
  std::string image = BuildPe(base, sections);
  // The NT headers whole, their data directories empty: the image is not signed.
  image.resize(std::max<size_t>(image.size(), 0x80 + 248 + 40 * count));
  const size_t table_end = image.size();
  image.resize(std::max<size_t>(raw, table_end) + below(0x300) + 1);
  const uint32_t style = below(3);
  for (size_t i = table_end; i < image.size(); ++i) {
    image[i] = style == 0   ? static_cast<char>(random())
               : style == 1 ? static_cast<char>(below(4) == 0 ? random() : 0)
                            : "\xAB\xCD\xEF"[i % (2 + (i / 512) % 2)];
  }
  return image;
}

// Random same-size changes, none of them to the CheckSum field.
std::string RandomEdits(std::mt19937_64& random, const std::string& image) {
  std::string patched = image;
  const size_t checksum = 0x80 + kNtOptionalHeader + kOptionalCheckSum;
  const size_t edits = 1 + random() % 5;
  for (size_t e = 0; e < edits; ++e) {
    const size_t at = random() % patched.size();
    const size_t length = std::min<size_t>(1 + random() % 70, patched.size() - at);
    for (size_t i = at; i < at + length; ++i) {
      if (i >= checksum && i < checksum + kCheckSumSize) continue;
      patched[i] = static_cast<char>(static_cast<uint8_t>(patched[i]) ^ (1 + random() % 255));
    }
  }
  return patched;
}

// Any two files of one size give a section that kestrel takes to turn the
// first into the second, and in which kestrel-check finds nothing.
TEST(RunDiff, RandomPairsRoundTrip) {
  std::mt19937_64 random(20261214);
  size_t by_va = 0, by_fa = 0, repeated = 0;
  for (int pair = 0; pair < 1000; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    const std::string original = RandomImage(random);
    const std::string patched = RandomEdits(random, original);
    if (patched == original) continue;
    Diff diff(original, patched);
    ASSERT_EQ(diff.Run(), DiffExit::kDone) << EncodeUtf8(diff.errors.text_);
    const std::string section = EncodeUtf8(diff.platform.out);
    const auto [status, fixed] = Kestrel(section, original);
    ASSERT_EQ(status, ExitStatus::kOk) << section;
    ASSERT_TRUE(fixed == patched) << section;
    std::u16string report;
    ASSERT_EQ(Check(section, original, &report), CheckExit::kClean)
        << section << EncodeUtf8(report);
    by_va += section.find("=VA:") != std::string::npos;
    by_fa += section.find("=FA:") != std::string::npos;
    repeated += diff.errors.text_.find(u"occurs") != std::u16string::npos;
  }
  // The layouts reach every kind of entry, and Old bytes that occur twice.
  EXPECT_GT(by_va, 100u);
  EXPECT_GT(by_fa, 100u);
  EXPECT_GT(repeated, 10u);
}

// The fixture: .text at VA 0x401000, file 0x200..0x3FF, then the overlay;
// random bytes, in which two of them in a row rarely occur twice.
std::string Fixture() {
  std::string image = BuildPe(0x400000, {{0x200, 0x1000, 0x200, 0x200, ".text"}}, 0x600);
  std::mt19937 random(7);
  for (size_t i = 0x200; i < image.size(); ++i) image[i] = static_cast<char>(random());
  return image;
}

// The fixture with a certificate table: data directory 4 of 16 holds it.
std::string Signed() {
  std::string image = Fixture();
  PutLe(&image, 0x80 + kNtOptionalHeader + 92, 16, 4);  // NumberOfRvaAndSizes
  PutLe(&image, 0x80 + kNtOptionalHeader + 96 + 4 * 8, 0x500, 4);
  PutLe(&image, 0x80 + kNtOptionalHeader + 96 + 4 * 8 + 4, 0x100, 4);
  return image;
}

std::string Changed(std::string image, size_t at) {
  image[at] = static_cast<char>(~image[at]);
  return image;
}

// An image whose .text holds `changes` bytes that differ in the patched
// file, six bytes apart: an entry each.
std::pair<std::string, std::string> ManyChanges(size_t changes) {
  const auto size = static_cast<uint32_t>(6 * changes + 0x200);
  std::string image = BuildPe(0x400000, {{size, 0x1000, size, 0x200, ".text"}});
  image.resize(0x200 + size);
  std::string patched = image;
  for (size_t i = 0; i < changes; ++i) patched[0x200 + 6 * i] = '\x5A';
  return {image, patched};
}

// A section of thousands of entries, printed in pieces, reads back whole:
// kestrel makes the patched file from exactly what was printed.
TEST(RunDiff, PrintsALargeSectionWhole) {
  const auto [original, patched] = ManyChanges(5000);
  Diff diff(original, patched);
  ASSERT_EQ(diff.Run(), DiffExit::kDone) << EncodeUtf8(diff.errors.text_);
  const std::string section = EncodeUtf8(diff.platform.out);
  EXPECT_GT(section.size(), size_t{1} << 18);
  EXPECT_NE(section.find("Count=5000\n"), std::string::npos);
  const auto [status, copy] = Kestrel(section, original);
  EXPECT_EQ(status, ExitStatus::kOk);
  EXPECT_TRUE(copy == patched);
}

TEST(RunDiff, Refusals) {
  const std::string img = Fixture();
  const auto [many, many_changed] = ManyChanges(kMaxDiffEntries + 1);
  const std::string good = Changed(img, 0x210);
  const size_t checksum = 0x80 + kNtOptionalHeader + kOptionalCheckSum;
  const size_t entry = 0x80 + kNtOptionalHeader + 96 + 4 * 8;
  struct Case {
    const char* name;
    std::string original, patched;
    std::vector<std::u16string> arguments;
    DiffExit status;
    std::u16string says;
    std::function<void(FakePlatform&)> setup = nullptr;
  };
  const std::vector<std::u16string> files = {kOriginal, kPatched};
  auto with = [&](std::vector<std::u16string> options) {
    options.insert(options.end(), files.begin(), files.end());
    return options;
  };
  const Case cases[] = {
      {"sizes differ", img, img + "x", files, DiffExit::kRefused, u"differ in size (1536 and 1537"},
      {"the same", img, img, files, DiffExit::kRefused, u"the files are the same"},
      {"more entries than it makes", many, many_changed, files, DiffExit::kRefused,
       u"differ in 1000001 places that need an entry each: more than the 1000000 entries"},
      {"CheckSum", img, Changed(img, checksum + 2), files, DiffExit::kRefused,
       u"at file offset 000000DA touches the PE CheckSum field (file offsets 000000D8 to "
       u"000000DB)"},
      {"certificate table entry", Signed(), Changed(Signed(), entry + 5), files, DiffExit::kRefused,
       u"touches the certificate table entry"},
      {"certificate table", Signed(), Changed(Signed(), 0x5FF), files, DiffExit::kRefused,
       u"touches the certificate table that signs the image"},
      {"an existing section", img, good, with({u"--db", kDatabase}), DiffExit::kRefused,
       u"/db/Kestrel.ini already has a section [a12] (line 2): nothing was written; --replace "
       u"replaces it",
       [](FakePlatform& p) { p.files[kDatabase] = "; mine\n[a12]\nCount=1\n"; }},
      {"the database changed meanwhile", img, good, with({u"--db", kDatabase}), DiffExit::kRefused,
       u"/db/Kestrel.ini changed while the section was made",
       [](FakePlatform& p) {
         p.files[kDatabase] = "[B]\n";
         p.before_publish = [&p] { p.files[kDatabase] = "[C]\n"; };
       }},
      {"a name no header can hold", img, good, {u"/fw/A]1.exe", kPatched}, DiffExit::kRefused,
       u"no section header can name [A]1]",
       [&](FakePlatform& p) { p.files[u"/fw/A]1.exe"] = img; }},
      {"ORIGINAL unreadable", img, good, {u"/fw/none.exe", kPatched}, DiffExit::kUnreadable,
       u"kestrel-diff: cannot read /fw/none.exe: No such file or directory\n"},
      {"PATCHED unreadable", img, good, {kOriginal, u"/fw/none.exe"}, DiffExit::kUnreadable,
       u"kestrel-diff: cannot read /fw/none.exe: No such file or directory\n"},
      {"the database unreadable", img, good, with({u"--db", kDatabase}), DiffExit::kUnreadable,
       u"cannot read /db/Kestrel.ini",
       [](FakePlatform& p) { p.refuse_new_version = NewVersionError::kUnreadable; }},
      {"the database not written", img, good, with({u"--db", kDatabase}), DiffExit::kUnreadable,
       u"cannot write /db/Kestrel.ini", [](FakePlatform& p) { p.fail_publish = true; }},
      {"the database's read failing as it is scanned", img, good, with({u"--db", kDatabase}),
       DiffExit::kUnreadable, u"kestrel-diff: cannot read /db/Kestrel.ini: Input/output error\n",
       [](FakePlatform& p) {
         p.files[kDatabase] = "[B]\nCount=0\n";
         p.held_faults.fail_at = 0;
       }},
      {"the database's read failing as it is copied", img, good, with({u"--db", kDatabase}),
       DiffExit::kUnreadable,
       u"kestrel-diff: cannot read /db/Kestrel.ini: Input/output error; it is as it was\n",
       [](FakePlatform& p) {
         p.files[kDatabase] = "[B]\nCount=0\n";
         p.held_faults.fail_at = 0;
         p.held_faults.fail_in_pass = 2;
       }},
      // Edited in place and put back, with its times: only what the copy
      // read itself tells it from the database scanned.
      {"the database read otherwise by the copy than by the scan", img, good,
       with({u"--db", kDatabase}), DiffExit::kRefused,
       u"/db/Kestrel.ini changed while the section was made: nothing was written; run "
       u"kestrel-diff again",
       [](FakePlatform& p) {
         p.files[kDatabase] = "[B]\nCount=0\n";
         p.held_faults.before_second_pass = [](std::string& held) { held[1] = 'C'; };
       }},
      // A BIOS file given as the database would get text appended to it.
      {"--db ORIGINAL", img, good, {u"--db", kOriginal, kOriginal, kPatched}, DiffExit::kRefused,
       u"/fw/A12.exe is /fw/A12.exe, a file the section is made from, not a database: nothing "
       u"was written"},
      {"--db PATCHED through a link", img, good, {u"--db", u"/fw/link.ini", kOriginal, kPatched},
       DiffExit::kRefused, u"a file the section is made from, not a database",
       [](FakePlatform& p) { p.links[u"/fw/link.ini"] = kPatched; }},
      {"--db an executable", img, good, with({u"--db", kDatabase}), DiffExit::kRefused,
       u"/db/Kestrel.ini is no database: it starts with MZ, as a program or BIOS file does; give "
       u"a text file, or a new name, as --db FILE: nothing was written",
       [&](FakePlatform& p) { p.files[kDatabase] = good; }},
      {"--db a binary file", img, good, with({u"--db", kDatabase}), DiffExit::kRefused,
       u"it holds NUL bytes in its first 4 KiB, as a binary file does",
       [](FakePlatform& p) { p.files[kDatabase] = std::string("[A]\nCount=0\n\0\x01", 14); }},
      {"one file", img, good, {kOriginal}, DiffExit::kUsage,
       u"kestrel-diff: missing operand after '/fw/A12.exe'\nTry 'kestrel-diff --help'"},
      {"three files", img, good, {kOriginal, kPatched, kPatched}, DiffExit::kUsage,
       u"kestrel-diff: extra operand '/fw/new/A12.exe'\nTry"},
      {"an unknown option", img, good, with({u"--dbx"}), DiffExit::kUsage,
       u"kestrel-diff: unrecognized option '--dbx'\nTry"},
      {"--db without FILE", img, good, {kOriginal, kPatched, u"--db"}, DiffExit::kUsage,
       u"kestrel-diff: option '--db' requires an argument\nTry"},
      {"--split-links without --db", img, good, with({u"--split-links"}), DiffExit::kUsage,
       u"kestrel-diff: --split-links goes with --db FILE\nTry"},
      {"a section name with a separator", img, good, with({u"--section", u"fw/A12"}),
       DiffExit::kUsage, u"no file's base name is \"fw/A12\""},
      {"a section name with blanks", img, good, with({u"--section", u" A12"}), DiffExit::kUsage,
       u"blanks at an end of the name"},
      {"a memo of two lines", img, good, with({u"--memo", u"a\nb"}), DiffExit::kUsage,
       u"--memo TEXT holds a line break"},
      {"--replace without --db", img, good, with({u"--replace"}), DiffExit::kUsage,
       u"kestrel-diff: --replace replaces a section of the database --db FILE names"},
      {"--from without --port", img, good, with({u"--from", kDatabase}), DiffExit::kUsage,
       u"kestrel-diff: --from DB names the database of OLD's section, for --port"},
      {"--port with one file", img, good, {u"--port", kOriginal}, DiffExit::kUsage,
       u"kestrel-diff: missing operand after '/fw/A12.exe'"},
      {"a memo that reads back otherwise", img, good, with({u"--memo", u"\"quoted\""}),
       DiffExit::kUsage, u"reads the text back as \"quoted\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diff diff(c.original, c.patched);
    if (c.setup) c.setup(diff.platform);
    const auto before = diff.platform.files;
    EXPECT_EQ(diff.Run(c.arguments), c.status);
    EXPECT_NE(diff.errors.text_.find(c.says), std::u16string::npos)
        << EncodeUtf8(diff.errors.text_);
    EXPECT_TRUE(diff.platform.out.empty()) << EncodeUtf8(diff.platform.out);
    // A refusal is one line; a wrong command line one line and where help is.
    const std::u16string& said = diff.errors.text_;
    EXPECT_EQ(std::count(said.begin(), said.end(), u'\n'), c.status == DiffExit::kUsage ? 2 : 1);
    if (c.status == DiffExit::kUsage) {
      EXPECT_TRUE(said.ends_with(u"\nTry 'kestrel-diff --help' for more information.\n"));
    }
    if (!diff.platform.before_publish) {
      EXPECT_TRUE(diff.platform.files == before);
    }
  }
}

// Two changes with 1 to 40 unchanged bytes between them: one entry up to a
// gap of kMergeGap, two after; kestrel and kestrel-check take either.
TEST(RunDiff, EveryGapUpTo40) {
  const std::string img = Fixture();
  for (size_t gap = 1; gap <= 40; ++gap) {
    SCOPED_TRACE(gap);
    const std::string patched = Changed(Changed(img, 0x300), 0x301 + gap);
    Diff diff(img, patched);
    ASSERT_EQ(diff.Run(), DiffExit::kDone) << EncodeUtf8(diff.errors.text_);
    const std::string section = EncodeUtf8(diff.platform.out);
    EXPECT_NE(section.find(gap <= kMergeGap ? "Count=1\n" : "Count=2\n"), std::string::npos)
        << section;
    EXPECT_EQ(Kestrel(section, img), std::make_pair(ExitStatus::kOk, patched));
    std::u16string report;
    EXPECT_EQ(Check(section, img, &report), CheckExit::kClean) << EncodeUtf8(report);
  }
}

// Told it is meant, a change to the CheckSum is made like any other.
TEST(RunDiff, AllowHeaders) {
  const std::string img = Fixture();
  const std::string patched = Changed(img, 0x80 + kNtOptionalHeader + kOptionalCheckSum);
  Diff diff(img, patched);
  ASSERT_EQ(diff.Run({u"--allow-headers", kOriginal, kPatched}), DiffExit::kDone)
      << EncodeUtf8(diff.errors.text_);
  const std::string section = EncodeUtf8(diff.platform.out);
  EXPECT_NE(section.find("Addr1=FA:000000"), std::string::npos) << section;
  EXPECT_EQ(Kestrel(section, img).second, patched);
}

// The section as printed: its name, binding, entries and memos.
TEST(RunDiff, WhatIsPrinted) {
  const std::string img = Fixture();
  std::string patched = Changed(Changed(img, 0x210), 0x211);
  patched = Changed(patched, 0x5F0);
  Diff diff(img, patched);
  ASSERT_EQ(diff.Run(), DiffExit::kDone);
  Sha256 hash;
  hash.Update(reinterpret_cast<const uint8_t*>(img.data()), img.size());
  // Two bytes of random data are rarely found twice, one byte always:
  // the second entry's Old takes the byte after it.
  auto bytes = [](const std::string& image, size_t at) {
    return HexBytes(reinterpret_cast<const uint8_t*>(image.data() + at), 2);
  };
  const std::u16string expected =
      u"[A12]\nCount=2\nSize=1536\nSHA256=" + FormatSha256(*hash.Finish()) +
      u"\nAddr1=VA:00401010\nOld1=" + bytes(img, 0x210) + u"\nNew1=" + bytes(patched, 0x210) +
      u"\nMemo1=2 bytes at VA 00401010\nAddr2=FA:000005F0\nOld2=" + bytes(img, 0x5F0) +
      u"\nNew2=" + bytes(patched, 0x5F0) + u"\nMemo2=1 byte changed in 2 at FA 000005F0\n";
  EXPECT_EQ(diff.platform.out, expected);
  EXPECT_TRUE(diff.errors.text_.empty()) << EncodeUtf8(diff.errors.text_);

  Diff named(img, patched);
  ASSERT_EQ(named.Run({u"--section", u"B7.rom", u"--memo", u"Skip the check", kOriginal,
                       kPatched}),
            DiffExit::kDone);
  EXPECT_EQ(named.platform.out.substr(0, 9), u"[B7.rom]\n");
  EXPECT_NE(named.platform.out.find(u"Memo2=Skip the check\n"), std::u16string::npos);
}

// Added to a database: every byte it held stays, the section follows in
// its encoding and line breaks, and a run reads it back.
TEST(RunDiff, AddsToADatabaseInItsOwnForm) {
  const std::string img = Fixture();
  const std::string patched = Changed(img, 0x210);
  auto utf16 = [](std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return bytes;
  };
  struct Case {
    const char* name;
    std::optional<std::string> earlier;
    std::string separator;  // what comes between its bytes and the section
    std::string line_break;
    bool utf16 = false;
  } cases[] = {
      {"none yet", std::nullopt, "", "\n"},
      {"ASCII", "[B]\nCount=0\n", "\n", "\n"},
      {"ASCII, no line break at the end", "[B]\nCount=0", "\n\n", "\n"},
      {"ASCII, ending in a blank line", "[B]\n\n", "", "\n"},
      {"UTF-8 with CRLF", "; caf\xC3\xA9\r\n[B]\r\n", "\r\n", "\r\n"},
      {"UTF-16LE", utf16(u"; caf\u00E9\r\n[B]\r\n"), "\r\n", "\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diff diff(img, patched);
    if (c.earlier) diff.platform.files[kDatabase] = *c.earlier;
    ASSERT_EQ(diff.Run({u"--db", kDatabase, kOriginal, kPatched}), DiffExit::kDone)
        << EncodeUtf8(diff.errors.text_);
    EXPECT_EQ(diff.platform.out, c.earlier ? u"added [A12] (1 entry) to /db/Kestrel.ini\n"
                                           : u"created /db/Kestrel.ini with [A12] (1 entry)\n");
    const std::string now = diff.platform.files[kDatabase];
    const std::string earlier = c.earlier.value_or("");
    ASSERT_EQ(now.substr(0, earlier.size()), earlier);
    const std::string added = now.substr(earlier.size());
    std::u16string text;
    if (c.utf16) {
      text = DecodeUtf16Le(added);
    } else {
      text = DecodeUtf8(added);
    }
    const std::u16string start = DecodeUtf8(c.separator) + u"[A12]" + DecodeUtf8(c.line_break);
    EXPECT_EQ(text.substr(0, start.size()), start);
    // Every line break is the file's own.
    const std::u16string other = c.line_break == "\n" ? u"\r" : u"\n";
    for (size_t at = 0; (at = text.find(other[0], at)) != std::u16string::npos; ++at) {
      const bool in_crlf = other == u"\n" && at > 0 && text[at - 1] == u'\r';
      EXPECT_TRUE(in_crlf) << at;
    }
    EXPECT_EQ(Kestrel(now, img), std::make_pair(ExitStatus::kOk, patched));
  }
}

// A section added where kestrel does not look changes nothing for a run:
// kestrel-diff names the database kestrel reads, and the one it wrote by
// its full path.
TEST(RunDiff, SaysWhetherKestrelReadsTheDatabase) {
  const std::string img = Fixture();
  const std::string patched = Changed(img, 0x210);
  struct Case {
    const char* name;
    std::u16string database;  // as given
    std::u16string out, errors;
  } cases[] = {
      {"beside kestrel", u"/opt/kestrel/Kestrel.ini",
       u"created /opt/kestrel/Kestrel.ini with [A12] (1 entry)\n", u""},
      {"in the current folder", u"Kestrel.ini", u"created /fw/Kestrel.ini with [A12] (1 entry)\n",
       u"kestrel-diff: note: kestrel reads /opt/kestrel/Kestrel.ini, not this database\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diff diff(img, patched);
    diff.platform.working_directory = u"/fw";
    ASSERT_EQ(diff.Run({u"--db", c.database, kOriginal, kPatched}), DiffExit::kDone)
        << EncodeUtf8(diff.errors.text_);
    EXPECT_EQ(diff.platform.out, c.out);
    EXPECT_EQ(diff.errors.text_, c.errors);
  }
}

// A section that reached its name while something else failed: the section
// is said to be in, what failed after it, and an owner and group the
// database lost, whichever way it ended.
TEST(RunDiff, WrittenButNotAllWell) {
  using Published = NewVersion::Published;
  const std::string img = Fixture();
  const struct {
    const char* name;
    Published ended;
    std::u16string says;
  } cases[] = {
      {"its folder not flushed", Published::kNotFlushed,
       u"kestrel-diff: /db/Kestrel.ini holds [A12] now, but its folder could not be flushed to "
       u"the medium (Input/output error): the section may not survive a power cut\n"},
      {"an edit saved meanwhile set aside", Published::kEditSetAside,
       u"kestrel-diff: /db/Kestrel.ini holds [A12] now, but an edit saved there while the "
       u"section was made could not go back to its name: it is kept as "
       u"Kestrel.ini.kept-ABCDEF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Diff diff(img, Changed(img, 0x210));
    diff.platform.files[kDatabase] = "[B]\nCount=0\n";
    diff.platform.after_name = c.ended;
    diff.platform.not_kept = u"its owner and group (Operation not permitted)";
    EXPECT_EQ(diff.Run({u"--db", kDatabase, kOriginal, kPatched}), DiffExit::kUnreadable);
    EXPECT_NE(diff.platform.files[kDatabase].find("[A12]"), std::string::npos);
    EXPECT_EQ(diff.errors.text_,
              u"kestrel-diff: warning: the new /db/Kestrel.ini could not keep its owner and "
              u"group (Operation not permitted) of the one it replaced: it is now yours\n" +
                  c.says);
  }
}

// --replace puts the section in place of the database's first section of
// its name, found as a run finds it; every other byte stays, the comments
// and blank lines before the next section included.
TEST(RunDiff, ReplacesASectionInPlace) {
  const std::string img = Fixture();
  const std::string patched = Changed(img, 0x210);
  const std::string before = "; fixes\n[B7]\nCount=1\nAddr1=FA:0\nOld1=4D\nNew1=4D\n\n";
  const std::string old_section = "[a12]\nCount=1\n; the old one\nAddr1=FA:5\nOld1=00\nNew1=01\n";
  const std::string after = "; kept: it comes before [C9]\n\n[C9]\nCount=1\n[A12]\nCount=9\n";
  struct Case {
    const char* name;
    std::string earlier, before, after;
    std::string line_break = "\n";
  } cases[] = {
      {"between two sections", before + old_section + after, before, after},
      {"the last, without a line break at its end", before + old_section.substr(0, old_section.size() - 1),
       before, ""},
      {"CRLF, and a header with blanks", "[B7]\r\n  [ A12 ]  \r\nCount=1\r\n\r\n[C9]\r\n",
       "[B7]\r\n", "\r\n[C9]\r\n", "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diff refused(img, patched);
    refused.platform.files[kDatabase] = c.earlier;
    EXPECT_EQ(refused.Run({u"--db", kDatabase, kOriginal, kPatched}), DiffExit::kRefused);
    EXPECT_NE(refused.errors.text_.find(u"nothing was written; --replace replaces it"),
              std::u16string::npos);
    EXPECT_EQ(refused.platform.files[kDatabase], c.earlier);

    Diff diff(img, patched);
    diff.platform.files[kDatabase] = c.earlier;
    ASSERT_EQ(diff.Run({u"--db", kDatabase, u"--replace", kOriginal, kPatched}), DiffExit::kDone)
        << EncodeUtf8(diff.errors.text_);
    EXPECT_EQ(diff.platform.out, u"replaced [A12] (1 entry) in /db/Kestrel.ini\n");
    const std::string now = diff.platform.files[kDatabase];
    ASSERT_EQ(now.substr(0, c.before.size()), c.before);
    ASSERT_EQ(now.substr(now.size() - c.after.size()), c.after);
    const std::string put = now.substr(c.before.size(), now.size() - c.before.size() - c.after.size());
    EXPECT_EQ(put.rfind("[A12]" + c.line_break + "Count=1" + c.line_break, 0), 0u) << put;
    EXPECT_TRUE(put.ends_with("Memo1=1 byte changed in 2 at VA 00401010" + c.line_break)) << put;
    EXPECT_EQ(Kestrel(now, img), std::make_pair(ExitStatus::kOk, patched));
  }
}

// A database far larger than the piece a pass reads at once, and lines
// that are too: the section goes after one such line, or in place of the
// first section or the last, and every other byte stays where it was.
TEST(RunDiff, WritesIntoADatabaseLargerThanAPiece) {
  const std::string img = Fixture();
  const std::string patched = Changed(img, 0x210);
  Diff printed(img, patched);
  ASSERT_EQ(printed.Run(), DiffExit::kDone);
  const std::string section = EncodeUtf8(printed.platform.out);
  const std::string line = "; " + std::string(3 * NewVersion::kEarlierPiece + 1, 'x');
  struct Case {
    const char* name;
    std::string earlier;
    bool replace;
    std::string now;
  } cases[] = {
      {"added after one line longer than a piece", line, false, line + "\n\n" + section},
      {"in place of the first section", "[a12]\nCount=9\n\n[B]\n" + line + "\n", true,
       section + "\n[B]\n" + line + "\n"},
      {"in place of the last, after a line longer than a piece", line + "\n[A12]\nCount=9", true,
       line + "\n" + section},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diff diff(img, patched);
    diff.platform.files[kDatabase] = c.earlier;
    std::vector<std::u16string> arguments = {u"--db", kDatabase, kOriginal, kPatched};
    if (c.replace) arguments.insert(arguments.begin() + 2, u"--replace");
    ASSERT_EQ(diff.Run(arguments), DiffExit::kDone) << EncodeUtf8(diff.errors.text_);
    EXPECT_EQ(diff.platform.out, c.replace ? u"replaced [A12] (1 entry) in /db/Kestrel.ini\n"
                                           : u"added [A12] (1 entry) to /db/Kestrel.ini\n");
    EXPECT_TRUE(diff.platform.files[kDatabase] == c.now);
  }
}

// A UTF-16LE database keeps its encoding and every other byte.
TEST(RunDiff, ReplacesInUtf16) {
  const std::string img = Fixture();
  const std::string patched = Changed(img, 0x210);
  auto utf16 = [](std::u16string_view text) {
    std::string bytes;
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return bytes;
  };
  const std::string head = "\xFF\xFE" + utf16(u"; caf\u00E9\r\n[A12]\r\nCount=1\r\n");
  const std::string tail = utf16(u"; B7\r\n[B7]\r\nCount=1\r\n");
  Diff diff(img, patched);
  diff.platform.files[kDatabase] = head + tail;
  ASSERT_EQ(diff.Run({u"--db", kDatabase, u"--replace", kOriginal, kPatched}), DiffExit::kDone)
      << EncodeUtf8(diff.errors.text_);
  const std::string now = diff.platform.files[kDatabase];
  const std::string mark_and_comment = "\xFF\xFE" + utf16(u"; caf\u00E9\r\n");
  ASSERT_EQ(now.substr(0, mark_and_comment.size()), mark_and_comment);
  ASSERT_TRUE(now.ends_with(tail));
  const std::u16string put = DecodeUtf16Le(
      now.substr(mark_and_comment.size(), now.size() - mark_and_comment.size() - tail.size()));
  EXPECT_EQ(put.rfind(u"[A12]\r\nCount=1\r\nSize=1536\r\n", 0), 0u) << EncodeUtf8(put);
  EXPECT_EQ(Kestrel(now, img), std::make_pair(ExitStatus::kOk, patched));
}

// `text`, ASCII, as a UTF-16LE database holds it.
std::string Utf16Le(std::string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char c : text) bytes += {c, '\0'};
  return bytes;
}

// The fixed file given as ORIGINAL, and the file it was made from as
// PATCHED: the section the database holds for either name finds ORIGINAL
// already fixed, and nothing is made that would undo the fix. A file that
// holds the New bytes but is not the bound file's fixed copy is taken as
// any other file.
TEST(RunDiff, RefusesAFixedOriginal) {
  const std::string img = Fixture();
  const std::string fixed = Changed(Changed(img, 0x210), 0x5F0);
  Diff made(img, fixed);
  ASSERT_EQ(made.Run(), DiffExit::kDone);
  const std::string section = EncodeUtf8(made.platform.out);
  const std::string unbound = std::regex_replace(section, std::regex("(Size|SHA256)=.*\n"), "");
  ASSERT_NE(section, unbound);
  constexpr char16_t kFixed[] = u"/fw/A12_Fixed.exe";
  struct Case {
    const char* name;
    std::string database, original, patched;
    bool refused;
  } cases[] = {
      {"the true fixed copy", section, fixed, img, true},
      {"the true fixed copy, an unbound section", unbound, fixed, img, true},
      {"the true fixed copy, in a UTF-16LE database after others",
       Utf16Le("[B]\r\nCount=0\r\n" + section), fixed, img, true},
      {"an unbound section, another byte changed too", unbound, Changed(fixed, 0x400), img, true},
      {"Size differs", section, fixed + '\0', img + '\0', false},
      {"SHA256 differs with the New bytes in place", section, Changed(fixed, 0x400), img, false},
  };
  for (const Case& c : cases) {
    for (const char16_t* database : {kDatabase, u"/opt/kestrel/Kestrel.ini"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + EncodeUtf8(database));
      Diff diff(c.patched, fixed);
      diff.platform.files[kFixed] = c.original;
      diff.platform.files[database] = c.database;
      const auto files = diff.platform.files;
      std::vector<std::u16string> arguments = {kFixed, kOriginal};
      if (database == kDatabase) arguments.insert(arguments.begin(), {u"--db", kDatabase});
      if (!c.refused) {
        EXPECT_EQ(diff.Run(arguments), DiffExit::kDone) << EncodeUtf8(diff.errors.text_);
        EXPECT_EQ(diff.errors.text_.find(u"already fixed"), std::u16string::npos);
        continue;
      }
      EXPECT_EQ(diff.Run(arguments), DiffExit::kRefused);
      EXPECT_EQ(diff.errors.text_,
                u"kestrel-diff: /fw/A12_Fixed.exe looks already fixed by [A12]: are ORIGINAL and "
                u"PATCHED the wrong way round?\n");
      EXPECT_TRUE(diff.platform.files == files);
      EXPECT_TRUE(diff.platform.out.empty());
    }
  }
  // Only one of the fixes in place: no such refusal.
  Diff half(Changed(img, 0x210), img);
  half.platform.files[kDatabase] = section;
  EXPECT_EQ(half.Run({u"--db", kDatabase, u"--replace", kOriginal, kPatched}), DiffExit::kDone)
      << EncodeUtf8(half.errors.text_);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The fixture with a base relocation table inside .text (RVA 0x1100, file
// 0x300): one HIGHLOW entry for RVA 0x1010, file 0x210..0x213.
std::string Relocated(uint16_t dll_characteristics) {
  std::string image = Fixture();
  PutLe(&image, 0x80 + kNtOptionalHeader + 92, 16, 4);
  PutLe(&image, 0x80 + kNtOptionalHeader + 96 + 5 * 8, 0x1100, 4);
  PutLe(&image, 0x80 + kNtOptionalHeader + 96 + 5 * 8 + 4, 10, 4);
  PutLe(&image, 0x80 + kNtOptionalHeader + 70, dll_characteristics, 2);
  PutLe(&image, 0x300, 0x1000, 4);
  PutLe(&image, 0x304, 10, 4);
  PutLe(&image, 0x308, 0x3010, 2);
  return image;
}

TEST(RunDiff, ChangesTheLoaderRelocates) {
  const std::string movable = Relocated(0x40);
  const std::string patched = Changed(movable, 0x211);
  std::string neutralized = patched;
  neutralized[0x309] = '\x00';  // 0x3010 made 0x0010: padding
  std::string over_table = Changed(patched, 0x309);
  const struct {
    const char* name;
    std::string original, patched;
    std::vector<std::u16string> options;
    DiffExit status;
    std::string error;         // a part of standard error
    std::string fixed;         // with kDone: what kestrel makes of it
  } cases[] = {
      {"no choice: refused with the checker's lines", movable, patched, {}, DiffExit::kRefused,
       "kestrel-diff: warning KC905: entry 1: New1 changes bytes at VA 00401011..00401011 that "
       "the loader relocates (HIGHLOW at RVA 00001010): the image has DYNAMIC_BASE",
       ""},
      {"keep: written as they are", movable, patched, {u"--relocations=keep"}, DiffExit::kDone, "",
       patched},
      {"neutralize: the table's entry made padding too", movable, patched,
       {u"--relocations=neutralize"}, DiffExit::kDone, "", neutralized},
      {"neutralize where the patch rewrites the table itself", movable, over_table,
       {u"--relocations=neutralize"}, DiffExit::kRefused,
       "changes the relocation table itself at file offset 00000308", ""},
      {"an EXE the loader keeps at its base needs no choice", Relocated(0),
       Changed(Relocated(0), 0x211), {}, DiffExit::kDone, "", Changed(Relocated(0), 0x211)},
      {"a choice that is neither", movable, patched, {u"--relocations=move"}, DiffExit::kUsage,
       "--relocations: 'move' is neither keep nor neutralize", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Diff diff(c.original, c.patched);
    std::vector<std::u16string> arguments = c.options;
    arguments.push_back(kOriginal);
    arguments.push_back(kPatched);
    EXPECT_EQ(diff.Run(arguments), c.status) << EncodeUtf8(diff.errors.text_);
    EXPECT_NE(EncodeUtf8(diff.errors.text_).find(c.error), std::string::npos)
        << EncodeUtf8(diff.errors.text_);
    if (c.status != DiffExit::kDone) {
      EXPECT_TRUE(diff.platform.out.empty());
      continue;
    }
    const auto [status, copy] = Kestrel(EncodeUtf8(diff.platform.out), c.original);
    EXPECT_EQ(status, ExitStatus::kOk);
    EXPECT_TRUE(copy == c.fixed);
  }
}

}  // namespace
}  // namespace kestrel
