// Small databases, one mistake each, with the exact findings the checker
// gives for them: shared by the lint's unit test and the end-to-end test of
// the built kestrel-check (under Wine too), so that both run one table.
#ifndef KESTREL_TESTS_CHECK_LINT_CASES_H_
#define KESTREL_TESTS_CHECK_LINT_CASES_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::testing {

// Rows name a severity through these constants, so a misspelt one fails to compile instead of
// turning into a finding that never matches. The text becomes a std::string when a LintFinding is
// built, which makes a later comparison go by content and not by address.
inline constexpr char kError[] = "error";
inline constexpr char kWarning[] = "warning";
// Not a sign of a mistake in the row: even the row called "clean" expects a note, KC803.
inline constexpr char kNote[] = "note";

// One expected result, compared as a whole. A code keeps the same severity throughout the table,
// so a change of severity has to be made in every row that lists the code.
struct LintFinding {
  size_t line;
  std::string code;  // "KC601"
  std::string severity;
  // Compares all three fields. Two vectors of findings can therefore be compared with ==, which
  // also demands the same length and the same order.
  bool operator==(const LintFinding&) const = default;
};

// Gives the short form 5:KC601:error, for a failure message that shows a finding. It stands in the
// namespace of LintFinding so that argument-dependent lookup finds it from other namespaces.
inline std::ostream& operator<<(std::ostream& out, const LintFinding& f) {
  return out << f.line << ":" << f.code << ":" << f.severity;
}

struct LintCase {
  // A bare pointer that owns nothing. The rows give string literals, which last as long as the
  // program; a temporary string's c_str() would dangle here.
  const char* name;
  // Raw bytes, not text: the UTF-16 rows hold NULs and others hold bytes that are not UTF-8. Use
  // its size, not c_str() alone, and write it to disk in binary mode, since text mode on Windows
  // would turn each \n into \r\n and change the input.
  std::string database;
  std::vector<LintFinding> findings;  // in line order
};

// A correct one-entry database; rows change one line of it or add to it.
inline const std::string kLintHead = "[A12]\nCount=1\nAddr1=VA:00401007\n";
inline const std::string kLintGood = kLintHead + "Old1=74 0C\nNew1=EB 0C\nMemo1=Skip the check\n";

// Builds values too long to write out, so that a row shows the count that matters. Zero times
// gives an empty string. The piece's separator also follows the last copy: Repeat("1 ", 33) is 66
// characters, ending in a space.
inline std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The lines KEY`from`=VALUE to KEY`to`=VALUE, the value made of the number.
inline std::string NumberedKeys(const std::string& key, int from, int to,
                                std::string (*value)(int)) {
  std::string text;
  for (int n = from; n <= to; ++n) text += key + std::to_string(n) + "=" + value(n) + "\n";
  return text;
}

// A database in UTF-16LE with its FF FE mark.
inline std::string Utf16LeFile(std::u16string_view text, bool mark = true) {
  // Neither mark contains a NUL, so building the string from a C literal loses nothing. The NULs
  // of the text come later, through push_back, which keeps them.
  std::string bytes = mark ? "\xFF\xFE" : "";
  for (char16_t c : text) {
    // Low byte first: '[' (U+005B) becomes 5B 00 and U+00C4 becomes C4 00. The units are written
    // one by one as they stand, so a surrogate pair would come out as its two units in order.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// The same in UTF-16BE, with its FE FF mark or without.
inline std::string Utf16BeFile(std::u16string_view text, bool mark) {
  // The parameter has no default here, unlike in Utf16LeFile, so each row has to say which form it
  // tests. Both forms expect the same single KC103, whereas little-endian text gives it only
  // without the mark.
  std::string bytes = mark ? "\xFE\xFF" : "";
  for (char16_t c : text) {
    // High byte first, the reverse of Utf16LeFile: '[' becomes 00 5B.
    bytes.push_back(static_cast<char>(c >> 8));
    bytes.push_back(static_cast<char>(c & 0xFF));
  }
  return bytes;
}

inline const std::vector<LintCase>& LintCases() {
  const std::string old_32_double_spaced =
      "Old1=" + Repeat("11  ", 31) + "11\n";  // 32 bytes in 126 characters
  static const std::vector<LintCase> cases = {
      // The mistakes that a run takes silently.
      {"comment after a value", kLintHead + "Old1=74 0C\nNew1=EB 0C ; jmp\n",
       {{1, "KC803", kNote}, {5, "KC601", kError}}},
      {"mistyped New key", kLintHead + "Old1=74 0C\nNew01=EB 0C\n",
       {{1, "KC803", kNote}, {3, "KC604", kError}, {5, "KC304", kWarning}}},
      {"32 bytes with double spaces", kLintHead + old_32_double_spaced + "New1=EB 0C\n",
       {{1, "KC803", kNote}, {4, "KC602", kError}}},
      {"0x11, seventeen times", kLintHead + "Old1=" + Repeat("0x11, ", 17) + "\nNew1=EB 0C\n",
       {{1, "KC803", kNote}, {4, "KC602", kError}}},
      {"Old of 1 byte, New of 4", kLintHead + "Old1=74\nNew1=EB 0C 90 90\n",
       {{1, "KC803", kNote}, {4, "KC606", kWarning}}},
      {"Count=1 with two entries: a fix dropped",
       kLintGood + "Addr2=FA:00000410\nOld2=00\nNew2=01\n", {{1, "KC803", kNote}, {7, "KC305", kError}}},
      {"section named with its file's extension",
       "[X58U210.exe]\nCount=1\nAddr1=FA:1\nOld1=1\nNew1=2\n", {{1, "KC207", kWarning}, {1, "KC803", kNote}}},
      {"Old equal to New", kLintHead + "Old1=74 0C\nNew1=74 0C\n", {{1, "KC803", kNote}, {5, "KC609", kWarning}}},
      {"two entries writing the same bytes",
       "[A12]\nCount=2\nAddr1=FA:410\nOld1=00 00\nNew1=01 01\nAddr2=FA:411\nOld2=00\n"
       "New2=02\n",
       {{1, "KC803", kNote}, {6, "KC406", kWarning}}},
      {"a second section of the same name",
       kLintGood + "[a12]\nCount=1\nAddr1=FA:00000410\nOld1=00\nNew1=01\n",
       {{1, "KC803", kNote}, {7, "KC201", kError}}},
      {"lower-case va:", "[A12]\nCount=1\nAddr1=va:00401007\nOld1=74 0C\nNew1=EB 0C\n",
       {{1, "KC803", kNote}, {3, "KC503", kWarning}}},

      // Clean databases.
      {"clean", kLintGood, {{1, "KC803", kNote}}},
      {"comment lines, blank lines, indentation, CRLF",
       "; fixes\r\n\r\n  [A12] ; the A12 board\r\n\tCount = 1\r\nAddr1=FA:0207\r\n"
       "Old1=\"74 0C\"\r\nnew1=EB,0C\r\n",
       {{3, "KC803", kNote}}},
      {"Va: is a virtual address as meant", kLintHead.substr(0, 14) + "Addr1=Va:00401007\nOld1=74\nNew1=EB\n",
       {{1, "KC803", kNote}}},
      {"two entries, Count=2", "[A12]\nCount=2\nAddr1=FA:1\nOld1=1\nNew1=2\nAddr2=FA:2\nOld2=1\nNew2=2\n",
       {{1, "KC803", kNote}}},
      {"non-ASCII name in UTF-16", Utf16LeFile(u"[\u00C412]\r\nCount=1\r\nAddr1=FA:1\r\nOld1=1\r\nNew1=2\r\n"),
       {{1, "KC803", kNote}}},
      {"a name with a dot that is no extension", "[A12.rom]\nCount=1\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{1, "KC803", kNote}}},
      {"entries side by side, and a VA and an FA of one number",
       "[A12]\nCount=3\nAddr1=FA:410\nOld1=00 00\nNew1=01 01\nAddr2=FA:412\nOld2=00\n"
       "New2=02\nAddr3=VA:410\nOld3=00\nNew3=01\n",
       {{1, "KC803", kNote}}},

      // The file's bytes.
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + kLintGood, {{1, "KC101", kWarning}, {1, "KC803", kNote}}},
      {"a byte that is not UTF-8", kLintGood + "; caf\xE9\n", {{1, "KC803", kNote}, {7, "KC102", kWarning}}},
      {"not UTF-8, lines ended by CR", "[A12]\rCount=1\rAddr1=FA:1\rOld1=1\rNew1=2\r;\x80\r",
       {{1, "KC803", kNote}, {6, "KC102", kWarning}}},
      {"UTF-16 is not judged as UTF-8", Utf16LeFile(u"[A12]\nCount=1\nAddr1=FA:1\nOld1=1\nNew1=2\n"),
       {{1, "KC803", kNote}}},
      // One finding for the encoding, not one per line about its NULs.
      {"UTF-16LE without its mark",
       Utf16LeFile(u"[A12]\r\nCount=1\r\nAddr1=FA:1\r\nOld1=1\r\nNew1=2\r\n", false),
       {{1, "KC103", kError}}},
      {"UTF-16BE with its mark",
       Utf16BeFile(u"[A12]\r\nCount=1\r\nAddr1=FA:1\r\nOld1=1\r\nNew1=2\r\n", true),
       {{1, "KC103", kError}}},
      {"UTF-16BE without a mark",
       Utf16BeFile(u"[A12]\r\nCount=1\r\nAddr1=FA:1\r\nOld1=1\r\nNew1=2\r\n", false),
       {{1, "KC103", kError}}},

      // Sections and lines.
      {"header without ]", "[A12\nCount=1\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{1, "KC202", kWarning}, {1, "KC803", kNote}}},
      {"key after the header's ]", "[A12]Count=1\nCount=1\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{1, "KC203", kWarning}, {1, "KC803", kNote}}},
      {"non-ASCII section name", "[\xC3\x84" "12]\nCount=1\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{1, "KC204", kWarning}, {1, "KC803", kNote}}},
      {"key before any section", "Count=1\n" + kLintGood, {{1, "KC205", kWarning}, {2, "KC803", kNote}}},
      {"line without =", kLintGood + "Addr2 FA:00000410\n", {{1, "KC803", kNote}, {7, "KC206", kWarning}}},

      // Key names.
      {"key again with another value", kLintGood + "New1=90 90\n", {{1, "KC803", kNote}, {7, "KC301", kError}}},
      {"key again with the same value, other case", kLintGood + "NEW1=EB 0C\n",
       {{1, "KC803", kNote}, {7, "KC302", kWarning}}},
      {"unknown key", kLintGood + "Adress1=VA:00401007\n", {{1, "KC803", kNote}, {7, "KC303", kWarning}}},
      {"key numbered 0", kLintGood + "Memo0=x\n", {{1, "KC803", kNote}, {7, "KC304", kWarning}}},
      {"entry past Count, with keys of its own mistakes",
       kLintGood + "Addr2=v\nNew2=1 ; x\n", {{1, "KC803", kNote}, {7, "KC305", kError}}},

      // Count.
      {"no Count", "[A12]\nAddr1=FA:1\nOld1=1\nNew1=2\n", {{1, "KC401", kError}, {1, "KC803", kNote}}},
      {"Count=0", "[A12]\nCount=0\nAddr1=FA:1\nOld1=1\nNew1=2\n", {{1, "KC803", kNote}, {2, "KC402", kError}}},
      {"Count not a number", "[A12]\nCount=one\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{1, "KC803", kNote}, {2, "KC402", kError}}},
      {"Count in hexadecimal", "[A12]\nCount=0x1\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{1, "KC803", kNote}, {2, "KC403", kWarning}}},
      {"Count with a comment", "[A12]\nCount=1 ; one fix\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{1, "KC803", kNote}, {2, "KC701", kWarning}}},
      {"Count far past the entries", "[A12]\nCount=2147483647\nAddr1=FA:1\nOld1=1\nNew1=2\n",
       {{1, "KC803", kNote}, {2, "KC404", kError}}},
      {"Count and no entries", "[A12]\nCount=1\n", {{1, "KC803", kNote}, {2, "KC404", kError}}},
      {"entries missing below Count",
       "[A12]\nCount=4\nAddr1=FA:1\nOld1=1\nNew1=2\nAddr4=FA:4\nOld4=1\nNew4=2\n",
       {{1, "KC803", kNote}, {6, "KC405", kError}}},

      // Addr.
      {"no Addr", "[A12]\nCount=1\nOld1=1\nNew1=2\n", {{1, "KC803", kNote}, {3, "KC501", kError}}},
      {"Addr of 2 characters", "[A12]\nCount=1\nAddr1=1F\nOld1=1\nNew1=2\n",
       {{1, "KC803", kNote}, {3, "KC502", kError}}},
      {"tag RVA", "[A12]\nCount=1\nAddr1=RVA00001007\nOld1=1\nNew1=2\n",
       {{1, "KC803", kNote}, {3, "KC503", kWarning}}},
      {"tag and no number", "[A12]\nCount=1\nAddr1=FA:zz\nOld1=1\nNew1=2\n",
       {{1, "KC803", kNote}, {3, "KC504", kError}}},
      {"Addr over 15 characters", "[A12]\nCount=1\nAddr1=VA:0000000000401007\nOld1=1\nNew1=2\n",
       {{1, "KC803", kNote}, {3, "KC505", kWarning}}},
      {"Addr with a comment", "[A12]\nCount=1\nAddr1=FA:1 ;x\nOld1=1\nNew1=2\n",
       {{1, "KC803", kNote}, {3, "KC701", kWarning}}},

      // Old and New.
      {"comment at the start of a list", kLintHead + "Old1=;74 0C\nNew1=EB 0C\n",
       {{1, "KC803", kNote}, {4, "KC601", kError}}},
      {"New over 95 characters", kLintHead + "Old1=74 0C\nNew1=" + Repeat("EB ", 33) + "\n",
       {{1, "KC803", kNote}, {5, "KC602", kError}}},
      {"over 32 bytes", kLintHead + "Old1=" + Repeat("1 ", 33) + "\nNew1=EB 0C\n",
       {{1, "KC803", kNote}, {4, "KC603", kError}}},
      {"no New", kLintHead + "Old1=74 0C\n", {{1, "KC803", kNote}, {3, "KC604", kError}}},
      {"empty New", kLintHead + "Old1=74 0C\nNew1=\n", {{1, "KC803", kNote}, {5, "KC604", kError}}},
      {"no Old", kLintHead + "New1=EB\n", {{1, "KC803", kNote}, {3, "KC605", kWarning}}},
      {"empty Old, in quotes", kLintHead + "Old1=\"\"\nNew1=EB\n", {{1, "KC803", kNote}, {4, "KC605", kWarning}}},
      {"doubled comma", kLintHead + "Old1=74,,0C\nNew1=EB,0C\n", {{1, "KC803", kNote}, {4, "KC607", kWarning}}},
      {"trailing separator", kLintHead + "Old1=74 0C,\nNew1=EB 0C\n",
       {{1, "KC803", kNote}, {4, "KC607", kWarning}}},
      {"number wider than a byte", kLintHead + "Old1=740C\nNew1=EB\n", {{1, "KC803", kNote}, {4, "KC608", kWarning}}},
      {"New writes the first bytes of Old again", kLintHead + "Old1=74 0C\nNew1=74\n",
       {{1, "KC803", kNote}, {5, "KC609", kWarning}}},

      // Entries that overlap: the later-numbered one is named, on its Addr.
      {"a later entry lower in the file, reaching into an earlier one",
       "[A12]\nCount=2\nAddr1=VA:00401010\nOld1=10\nNew1=11\nAddr2=VA:0040100F\n"
       "Old2=0F 10\nNew2=0F 11\n",
       {{1, "KC803", kNote}, {6, "KC406", kWarning}}},
      {"a missing Old still checks one byte there",
       "[A12]\nCount=2\nAddr1=FA:410\nOld1=00\nNew1=01\nAddr2=FA:410\nNew2=02\n",
       {{1, "KC803", kNote}, {6, "KC605", kWarning}, {6, "KC406", kWarning}}},

      // Other values.
      {"Memo with a comment", kLintHead + "Old1=74\nNew1=EB\nMemo1=jump ; was je\n",
       {{1, "KC803", kNote}, {6, "KC701", kWarning}}},
      {"Memo over 127 characters", kLintHead + "Old1=74\nNew1=EB\nMemo1=" + std::string(128, 'm') + "\n",
       {{1, "KC803", kNote}, {6, "KC702", kWarning}}},

      // Size and SHA256.
      {"bound by Size and SHA256",
       "[A12]\nSize=1536\nSHA256=" + std::string(64, 'a') + "\n" + kLintGood.substr(6), {}},
      {"bound by SHA256 alone", "[A12]\nSHA256=" + std::string(64, 'F') + "\n" + kLintGood.substr(6),
       {}},
      {"Size with a thousands separator", "[A12]\nSize=1,536\n" + kLintGood.substr(6),
       {{2, "KC801", kError}}},
      {"Size past 2^64 - 1", "[A12]\nSize=18446744073709551616\n" + kLintGood.substr(6),
       {{2, "KC801", kError}}},
      {"SHA256 of 63 digits", "[A12]\nSHA256=" + std::string(63, 'a') + "\n" + kLintGood.substr(6),
       {{2, "KC802", kError}}},
      {"SHA256 with a comment", "[A12]\nSHA256=" + std::string(64, 'a') + " ; vendor\n" +
                                    kLintGood.substr(6),
       {{2, "KC802", kError}}},
      {"empty Size and SHA256 bind nothing", "[A12]\nSize=\nSHA256=\n" + kLintGood.substr(6),
       {{1, "KC803", kNote}}},

      // Keys far from the rest of their entry: what they say together, and
      // the lines of the findings, as when they come together.
      {"every Old before every New, and the Addrs last",
       "[A12]\nCount=20\nOld1=74 0C\nOld2=AA BB\nOld3=74\n" +
           NumberedKeys("Old", 4, 20, [](int) { return std::string("01"); }) +
           "New1=EB 0C\nNew2=AA\nNew3=EB 0C 90\n" +
           NumberedKeys("New", 4, 20, [](int) { return std::string("02"); }) +
           "Addr1=FA:10\nAddr2=FA:11\n" +
           NumberedKeys("Addr", 3, 20, [](int n) { return "FA:" + std::to_string(100 + 4 * n); }),
       {{1, "KC803", kNote}, {5, "KC606", kWarning}, {24, "KC609", kWarning},
        {44, "KC406", kWarning}}},
      {"keys repeated long after their first lines",
       "[A12]\nCount=2\nAddr1=FA:10\nOld1=74 0C\nNew1=EB 0C\n" +
           Repeat("; " + std::string(60, 'x') + "\n", 30) +
           "Addr2=FA:20\nOld2=01\nNew2=02\nOLD1=74 0C\nAddr1=FA:11\nold1=74 0C\n",
       {{1, "KC803", kNote}, {39, "KC302", kWarning}, {40, "KC301", kError},
        {41, "KC302", kWarning}}},
      {"an entry begun far from its missing Addr, and one past Count with mistakes",
       "[A12]\nMemo3=first\nCount=3\nOld2=EB 0C ; x\nNew2=EB\nAddr2=FA:1\nAddr1=FA:10\n"
       "Old1=74 0C\nNew1=EB 0C\nOld3=01\nNew3=02\nCount=4\nOld4=0x11, 0x11\nNew4=1\n"
       "Addr4=FA:00000000000000000000\n",
       {{1, "KC803", kNote}, {2, "KC501", kError}, {4, "KC601", kError},
        {12, "KC301", kError}, {13, "KC305", kError}}},
  };
  return cases;
}

}  // namespace kestrel::testing

#endif  // KESTREL_TESTS_CHECK_LINT_CASES_H_
