// The helpers' command-line convention: what each kind of word is taken
// for, and the one line that says what is wrong.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "text/text.h"

namespace kestrel::cli {
namespace {

constexpr KnownOption kKnown[] = {{u"--db", u"FILE"}, {u"--json", u""}};

// A parsed line written out: "help", "version", "--db=X", operands as
// they are, in order of kind; or "error: ..." for a wrong one.
std::u16string Parsed(std::vector<std::u16string> words) {
  words.insert(words.begin(), u"prog");
  CommandLine line;
  if (const auto wrong = ParseCommandLine(words, kKnown, &line)) return u"error: " + *wrong;
  std::u16string out;
  if (line.help) out += u"help ";
  if (line.version) out += u"version ";
  for (const ParsedOption& o : line.options)
    out += std::u16string(kKnown[o.which].name) + u"=" + o.value + u" ";
  for (const std::u16string& operand : line.operands) out += u"[" + operand + u"] ";
  return out;
}

TEST(ParseCommandLine, WordsAndWhatTheyAreTakenFor) {
  struct Case {
    std::vector<std::u16string> words;
    std::u16string parsed;
  } cases[] = {
      {{}, u""},
      {{u"a.exe", u"b.exe"}, u"[a.exe] [b.exe] "},
      {{u"--db", u"x.ini", u"a.exe"}, u"--db=x.ini [a.exe] "},
      {{u"a.exe", u"--db=x.ini", u"--json"}, u"--db=x.ini --json= [a.exe] "},
      {{u"--db="}, u"--db= "},
      {{u"--help"}, u"help "},
      {{u"-h", u"a.exe"}, u"help [a.exe] "},
      {{u"--version"}, u"version "},
      {{u"-"}, u"[-] "},
      {{u"--", u"--json", u"-h"}, u"[--json] [-h] "},
      {{u"--db", u"--json"}, u"--db=--json "},
      {{u"--frob"}, u"error: unrecognized option '--frob'"},
      {{u"--frob=1"}, u"error: unrecognized option '--frob=1'"},
      {{u"--js"}, u"error: unrecognized option '--js'"},
      {{u"--db"}, u"error: option '--db' requires an argument"},
      {{u"--json=yes"}, u"error: option '--json' doesn't allow an argument"},
      {{u"-x"}, u"error: invalid option -- 'x'"},
#ifdef _WIN32
      {{u"/?"}, u"help "},
      {{u"-?"}, u"help "},
#else
      // A path on POSIX; an option nobody has there.
      {{u"/?"}, u"[/?] "},
      {{u"-?"}, u"error: invalid option -- '?'"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.parsed));
    EXPECT_EQ(Parsed(c.words), c.parsed);
  }
}

class Collected : public ReportSink {
 public:
  void Write(std::u16string_view text) override { text_ += text; }
  std::u16string text_;
};

TEST(TellUsageError, OneLineAndWhereHelpIs) {
  Collected errors;
  TellUsageError(errors, u"kestrel-check", u"unrecognized option '--frob'");
  EXPECT_EQ(errors.text_,
            u"kestrel-check: unrecognized option '--frob'\n"
            u"Try 'kestrel-check --help' for more information.\n");
}

TEST(StartCommandLine, AnswersHelpAndVersionAndTellsAWrongLine) {
  struct Case {
    std::vector<std::u16string> words;
    Start start;
    std::u16string out, errors;
  } cases[] = {
      {{u"prog", u"a"}, Start::kGoOn, u"", u""},
      {{u"prog", u"--help", u"--frob"}, Start::kWrong, u"",
       u"prog: unrecognized option '--frob'\nTry 'prog --help' for more information.\n"},
      {{u"prog", u"a", u"-h"}, Start::kAnswered, u"Usage: prog\n", u""},
      {{u"prog", u"--version"}, Start::kAnswered, u"prog " KESTREL_VERSION "\n", u""},
  };
  for (const Case& c : cases) {
    Collected out, errors;
    CommandLine line;
    EXPECT_EQ(StartCommandLine(u"prog", u"Usage: prog\n", c.words, kKnown, out, errors, &line),
              c.start);
    EXPECT_EQ(out.text_, c.out);
    EXPECT_EQ(errors.text_, c.errors);
  }
}

TEST(ExitStatusLines, NumbersRightAligned) {
  enum class Status { kFine = 0, kOdd = 102 };
  const ExitInfo<Status> table[] = {{Status::kFine, u"fine"}, {Status::kOdd, u"odd"}};
  EXPECT_EQ(ExitStatusLines(table), u"Exit status:\n    0  fine\n  102  odd\n");
}

}  // namespace
}  // namespace kestrel::cli
