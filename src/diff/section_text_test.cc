// How kestrel-diff reads a database it adds a section to: in one pass as
// the bytes stream by, split anywhere, it must learn what the reading of
// the whole bytes in place it replaced learnt (kept here as the slow
// reference), find the very section a run reads, and hold no more than its
// first bytes and one header's name however long the lines are.
#include "diff/section_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../../tests/fake_platform.h"
#include "profile/profile.h"
#include "text/text.h"

namespace kestrel {
namespace {
namespace reference {

bool IsBreak(char16_t c) { return c == u'\n' || c == u'\r'; }

// A unit of the bytes at `i`: a byte in UTF-8, two in UTF-16LE.
char16_t UnitAt(std::string_view bytes, size_t unit, size_t i) {
  if (unit == 1) return static_cast<unsigned char>(bytes[i]);
  return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                               static_cast<unsigned char>(bytes[i + 1]) << 8);
}

// The first line break after the mark, else `fallback`.
std::u16string LineBreak(std::string_view bytes, std::u16string_view fallback) {
  const TextEncoding encoding = DetectTextEncoding(bytes);
  const size_t unit = encoding == TextEncoding::kUtf16Le ? 2 : 1;
  for (size_t at = MarkOf(encoding).size(); at + unit <= bytes.size(); at += unit) {
    const char16_t c = UnitAt(bytes, unit, at);
    if (!IsBreak(c)) continue;
    const bool pair =
        c == u'\r' && at + 2 * unit <= bytes.size() && UnitAt(bytes, unit, at + unit) == u'\n';
    return pair ? u"\r\n" : std::u16string(1, c);
  }
  return std::u16string(fallback);
}

// What comes between the bytes and a section added after them.
std::u16string Separator(std::string_view bytes, std::u16string_view line_break) {
  const TextEncoding encoding = DetectTextEncoding(bytes);
  const size_t unit = encoding == TextEncoding::kUtf16Le ? 2 : 1;
  const size_t mark = std::min(bytes.size(), MarkOf(encoding).size());
  const size_t units = (bytes.size() - mark) / unit;
  std::u16string text;
  for (size_t i = units - std::min<size_t>(units, 3); i < units; ++i) {
    const char16_t c = UnitAt(bytes, unit, mark + i * unit);
    text.push_back(unit == 1 && c >= 0x80 ? u'?' : c);
  }
  std::u16string before;
  if (text.empty()) return before;
  if (!IsBreak(text.back())) before += line_break;
  std::u16string ended = text + before;
  if (ended.ends_with(u"\r\n")) {
    ended.resize(ended.size() - 2);
  } else if (IsBreak(ended.back())) {
    ended.pop_back();
  }
  if (!ended.empty() && !IsBreak(ended.back())) before += line_break;
  return before;
}

// The first section named `name`, reading lines in place as a run does.
std::optional<StoredSection> Find(std::string_view bytes, std::u16string_view name) {
  const TextEncoding encoding = DetectTextEncoding(bytes);
  const size_t unit = encoding == TextEncoding::kUtf16Le ? 2 : 1;
  const size_t size = bytes.size();
  auto at_ = [&](size_t i) { return UnitAt(bytes, unit, i); };
  const std::u16string wanted = AsciiLower(name);
  std::optional<StoredSection> found;
  size_t number = 0;
  for (size_t at = MarkOf(encoding).size(); at + unit <= size;) {
    const size_t begin = at;
    ++number;
    size_t first = begin;
    while (first + unit <= size && IsProfileBlank(at_(first))) first += unit;
    size_t stop = first;
    while (stop + unit <= size && !IsBreak(at_(stop))) stop += unit;
    at = size;
    if (stop + unit <= size) {
      at = stop + unit;
      if (at_(stop) == u'\r' && at + unit <= size && at_(at) == u'\n') at += unit;
    }
    if (first == stop) continue;
    const char16_t lead = at_(first);
    if (lead == u';') continue;
    if (lead != u'[') {
      if (found) found->end = at;
      continue;
    }
    if (found) break;
    size_t name_begin = first + unit, name_end = name_begin;
    while (name_end < stop && at_(name_end) != u']') name_end += unit;
    while (name_begin < name_end && IsProfileBlank(at_(name_begin))) name_begin += unit;
    while (name_end > name_begin && IsProfileBlank(at_(name_end - unit))) name_end -= unit;
    const std::string_view raw = bytes.substr(name_begin, name_end - name_begin);
    std::u16string header = unit == 2 ? DecodeUtf16Le(raw) : DecodeUtf8Cp1252(raw);
    if (AsciiLower(header) == wanted) found = StoredSection{std::move(header), number, begin, at};
  }
  return found;
}

}  // namespace reference

std::string Utf16(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return bytes;
}

// `bytes` fed in pieces of the sizes `sizes` gives in turn.
DatabaseScan Scanned(std::string_view bytes, const std::vector<std::u16string>& names,
                     const std::vector<size_t>& sizes) {
  DatabaseScan scan(names, u"\n");
  for (size_t at = 0, k = 0; at < bytes.size(); ++k) {
    const size_t n =
        std::min(bytes.size() - at, sizes.empty() ? bytes.size() : sizes[k % sizes.size()]);
    scan.Feed(bytes.substr(at, n));
    at += n;
  }
  scan.Finish();
  return scan;
}

void ExpectSameSection(const std::optional<StoredSection>& got,
                       const std::optional<StoredSection>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  EXPECT_EQ(EncodeUtf8(got->name), EncodeUtf8(want->name));
  EXPECT_EQ(got->line, want->line);
  EXPECT_EQ(got->begin, want->begin);
  EXPECT_EQ(got->end, want->end);
}

// A database of the lines that decide: headers of the name looked for in
// other cases, with blanks, without their "]", longer or shorter, in
// Windows-1252 or UTF-8; keys, comments, blank lines; every kind of line
// break, and a last line without one.
std::string RandomDatabase(std::mt19937& random) {
  static const std::u16string kLeads[] = {
      u"[A12]",     u"[a12]",   u"  [ A12 ]  ", u"[A12",        u"[A1]",
      u"[A123]",    u"[B7]",    u"[A12 x]",     u"[\u00E9A12]", u"Count=1",
      u"Count = 2", u"count=3", u"x=4",         u"Addr1=FA:10", u"; [A12]",
      u"\t;c",      u"",        u"  ",          u"\t\v",        u"[]",
      u"[ ]",       u"]",       u"=",           u"[A12]]",      u"[A\t12]"};
  static const std::u16string kBreaks[] = {u"\n", u"\r\n", u"\r", u"\n\r"};
  const int form = static_cast<int>(random() % 4);  // UTF-8, with its mark, 1252 bytes, UTF-16LE
  std::u16string text;
  const size_t lines = random() % 12;
  for (size_t i = 0; i < lines; ++i) {
    text += kLeads[random() % std::size(kLeads)];
    if (i + 1 < lines || random() % 2) text += kBreaks[random() % std::size(kBreaks)];
  }
  if (form == 3) {
    std::string bytes = "\xFF\xFE" + Utf16(text);
    if (random() % 4 == 0) bytes += 'Z';  // an odd last byte
    return bytes;
  }
  std::string bytes = form == 2 ? EncodeUtf8(text) : EncodeUtf8Escaped(text);
  if (form == 2) {
    // Windows-1252, not UTF-8: é as one byte.
    for (size_t at; (at = bytes.find("\xC3\xA9")) != std::string::npos;)
      bytes.replace(at, 2, "\xE9");
  }
  return (form == 1 ? "\xEF\xBB\xBF" : "") + bytes;
}

TEST(DatabaseScan, LearnsWhatTheWholeBytesTell) {
  std::mt19937 random(31);
  const std::vector<std::vector<size_t>> splits = {{}, {1}, {2}, {3}, {1, 2}, {5, 1, 7}, {4096}};
  for (int round = 0; round < 3000; ++round) {
    const std::string bytes = RandomDatabase(random);
    std::vector<size_t> sizes = splits[static_cast<size_t>(round) % splits.size()];
    if (round % 7 == 6) sizes = {1 + random() % 9, 1 + random() % 9, 1 + random() % 9};
    SCOPED_TRACE(::testing::PrintToString(bytes) + " in pieces of " +
                 ::testing::PrintToString(sizes));
    const DatabaseScan scan = Scanned(bytes, {u"a12"}, sizes);
    ExpectSameSection(scan.stored(), reference::Find(bytes, u"a12"));
    EXPECT_EQ(scan.form().encoding, DetectTextEncoding(bytes));
    EXPECT_EQ(EncodeUtf8(scan.form().line_break), EncodeUtf8(reference::LineBreak(bytes, u"\n")));
    EXPECT_EQ(scan.size(), bytes.size());
    EXPECT_EQ(scan.head(), bytes.substr(0, DatabaseScan::kHead));
    const DatabaseEdit added = AddSection(scan, u"[N]\n");
    EXPECT_EQ(added.cut, bytes.size());
    EXPECT_EQ(added.resume, bytes.size());
    EXPECT_EQ(
        added.inserted,
        EncodeText(reference::Separator(bytes, scan.form().line_break) + u"[N]\n", scan.form()));
    // Two names at once find what each finds alone.
    const DatabaseScan both = Scanned(bytes, {u"B7", u"A12"}, sizes);
    ExpectSameSection(both.stored(0), reference::Find(bytes, u"B7"));
    ExpectSameSection(both.stored(1), reference::Find(bytes, u"A12"));
  }
}

// The section found is the one a run reads: read alone, its keys read as
// they do in the whole database, and with none found a run finds none.
TEST(DatabaseScan, TheStoredSectionReadsAloneAsInTheDatabase) {
  std::mt19937 random(47);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = RandomDatabase(random);
    if (bytes.starts_with("\xFF\xFE") && bytes.size() % 2 != 0) bytes.pop_back();
    SCOPED_TRACE(::testing::PrintToString(bytes));
    DatabaseScan scan({u"A12"}, u"\n");
    std::string held = bytes;
    MemoryFile file(&held);
    ASSERT_TRUE(ScanFile(file, &scan));
    const ProfileFile whole = ProfileFile::FromBytes(bytes);
    const std::optional<std::string> alone = StoredSectionBytes(file, scan, 0);
    const ProfileFile section = ProfileFile::FromBytes(alone.value_or(""));
    for (const std::u16string_view key : {u"Count", u"x", u"Addr1", u"="}) {
      EXPECT_EQ(section.Find(u"a12", key), whole.Find(u"a12", key)) << EncodeUtf8(key);
    }
  }
}

// The cases a pass over a file meets at its buffer's edges and beyond it.
TEST(DatabaseScan, LinesLongerThanAPieceAndTheEdgesOfTheFile) {
  const size_t big = 3 * NewVersion::kEarlierPiece + 5;
  const std::string line(big, 'k');
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<StoredSection> stored;  // of "A12"
    std::string line_break;
  } cases[] = {
      {"at the very start", "[A12]\nCount=1\n[B]\n", StoredSection{u"A12", 1, 0, 14}, "\n"},
      {"at the very end, without a line break", "[B]\r\n[a12]\r\nCount=1",
       StoredSection{u"a12", 2, 5, 19}, "\r\n"},
      {"a key line longer than the buffer", "[A12]\r\n" + line + "\r\n\r\n[B]\r\n",
       StoredSection{u"A12", 1, 0, 7 + big + 2}, "\r\n"},
      {"one line, longer than the buffer, and no break", line, std::nullopt, "\n"},
      {"the first break after a line longer than the buffer", line + "\r", std::nullopt, "\r"},
      {"a header longer than the buffer", "[" + line + "]\n[A12]\n",
       StoredSection{u"A12", 2, big + 3, big + 9}, "\n"},
      {"the name followed by more blanks than the buffer holds",
       "[A12" + std::string(big, ' ') + "]\nx=1\n", StoredSection{u"A12", 1, 0, big + 10}, "\n"},
      {"the name after more blanks than the buffer holds, then more of it",
       "[A12" + std::string(big, '\t') + "B]\nx=1\n", std::nullopt, "\n"},
      {"UTF-16LE, its units split across the buffer's edge",
       "\xFF\xFE" + Utf16(u"; " + std::u16string(NewVersion::kEarlierPiece, u'\u00E9') +
                          u"\r\n[A12]\r\nCount=1\r\n"),
       StoredSection{u"A12", 2, 2 + 2 * (NewVersion::kEarlierPiece + 4),
                     2 + 2 * (NewVersion::kEarlierPiece + 4 + 7 + 9)},
       "\r\n"},
  };
  for (const Case& c : cases) {
    // Whole, in the pieces a pass gives, and in pieces of an odd size that
    // split a UTF-16 unit and a CR LF at each edge.
    for (const size_t piece : {c.bytes.size(), NewVersion::kEarlierPiece, size_t{65537}}) {
      SCOPED_TRACE(std::string(c.name) + ", in pieces of " + std::to_string(piece));
      const DatabaseScan scan = Scanned(c.bytes, {u"A12"}, {piece});
      ExpectSameSection(scan.stored(), c.stored);
      EXPECT_EQ(EncodeUtf8(scan.form().line_break), c.line_break);
      // What it held: its head, one name and a few units, never a line.
      EXPECT_LE(scan.most_held(), DatabaseScan::kHead + 64);
    }
  }
}

// The edit a section makes: added after every byte, or in place of the
// stored section's bytes.
TEST(DatabaseScan, TheEditOfASection) {
  const std::string earlier = "[B]\r\n[A12]\r\nCount=9\r\n; next\r\n[C]";
  const DatabaseScan scan = Scanned(earlier, {u"A12"}, {});
  const DatabaseEdit replaced = ReplaceSection(scan, u"[A12]\r\nCount=1");
  EXPECT_EQ(replaced.cut, 5u);
  EXPECT_EQ(replaced.resume, 21u);
  EXPECT_EQ(replaced.inserted, "[A12]\r\nCount=1\r\n");
  const DatabaseEdit added = AddSection(scan, u"[N]\r\n");
  EXPECT_EQ(added.cut, earlier.size());
  EXPECT_EQ(added.inserted, "\r\n\r\n[N]\r\n");
}

}  // namespace
}  // namespace kestrel
