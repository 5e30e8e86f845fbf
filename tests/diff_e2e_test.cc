// Runs the built kestrel-diff beside kestrel and kestrel-check in a scratch
// directory: every section it makes must turn the original into the patched
// file through the real kestrel, and kestrel-check must find nothing in it.
// Then the refusals, the databases it adds to (and a kill before each of its
// system calls while it does), and the guide's recipe.
//
// KESTREL_DIFF_EXE, KESTREL_EXE and KESTREL_CHECK_EXE name the programs;
// under Wine (KESTREL_RUNNER) the Windows builds, with the first rows of the
// table only, as under valgrind (KESTREL_WRAPPER).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace kestrel {
namespace {

class DiffEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("KESTREL_DIFF_EXE").empty() || Env("KESTREL_EXE").empty() ||
        Env("KESTREL_CHECK_EXE").empty())
      GTEST_SKIP() << "KESTREL_DIFF_EXE, KESTREL_EXE or KESTREL_CHECK_EXE is not set";
  }
};

// Runs that are slow here (Wine, valgrind) take the first rows of a table.
bool FewRows() { return UnderWine() || !Env("KESTREL_WRAPPER").empty(); }

// The three programs side by side, kestrel's database beside them.
struct Box {
  Sandbox sandbox;
  fs::path diff = sandbox.AddProgram("KESTREL_DIFF_EXE");
  fs::path check = sandbox.AddProgram("KESTREL_CHECK_EXE");
  Result Diff(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return sandbox.RunProgram(diff, args, options);
  }
};

// The fixture:
//   headers  0x000..0x1FF
//   .text    VA 0x401000, file 0x200..0x5FF; VirtualSize 0x300, so the
//            bytes from 0x500 on are padding that no VA reaches
//   .data    VA 0x402000, file 0x600..0x7FF; zero-filled past that
//   .rdata   VA 0x403000, file 0x800..0x9FF; 0x900..0x9FF all FF
//   overlay  0xA00..0xBFF
// Random bytes elsewhere, in which a few in a row rarely occur twice.
std::string Fixture() {
  std::string image = testing::BuildPe(0x400000, {{0x300, 0x1000, 0x400, 0x200, ".text"},
                                                  {0x400, 0x2000, 0x200, 0x600, ".data"},
                                                  {0x200, 0x3000, 0x200, 0x800, ".rdata"}});
  const size_t headers = image.size();
  image.resize(0xC00);
  std::mt19937 random(17);
  for (size_t i = headers; i < image.size(); ++i) image[i] = static_cast<char>(random());
  for (size_t i = 0x900; i < 0xA00; ++i) image[i] = '\xFF';
  return image;
}

struct Change {
  size_t at, length;
};

std::string Apply(std::string image, const std::vector<Change>& changes) {
  for (const Change& c : changes)
    for (size_t i = c.at; i < c.at + c.length; ++i) image[i] = static_cast<char>(image[i] ^ 0x5A);
  return image;
}

// The Addr tags of a section, in order: "VA VA FA".
std::string Tags(const std::string& section) {
  static const std::regex addr(R"((?:^|\n)Addr\d+=(VA|FA):)");
  std::string tags;
  for (std::sregex_iterator it(section.begin(), section.end(), addr), end; it != end; ++it) {
    if (!tags.empty()) tags += ' ';
    tags += (*it)[1].str();
  }
  return tags;
}

struct Row {
  std::string name;
  std::vector<Change> changes;
  std::string tags;
};

std::vector<Row> RoundTripRows() {
  std::vector<Row> rows = {
      {"one byte in .text", {{0x240, 1}}, "VA"},
      {"a run of 31 bytes", {{0x260, 31}}, "VA"},
      {"a run of 32 bytes", {{0x260, 32}}, "VA"},
      {"a run of 33 bytes", {{0x260, 33}}, "VA VA"},
      {"a run of 70 bytes", {{0x260, 70}}, "VA VA VA"},
      {"the last byte .text holds", {{0x4FF, 1}}, "VA"},
      {"padding past VirtualSize", {{0x520, 2}}, "FA"},
      {"across the end of what .text holds", {{0x4FE, 4}}, "VA FA"},
      {"the last byte of .data", {{0x7FF, 1}}, "VA"},
      {"across the section boundary of .data and .rdata", {{0x7FE, 4}}, "VA VA"},
      {"the headers", {{0x40, 2}}, "FA"},
      {"the overlay", {{0xA10, 3}}, "FA"},
      {"the last byte of the file", {{0xBFF, 1}}, "FA"},
      {"an Old that occurs many times", {{0x980, 1}}, "VA"},
      {"everywhere at once", {{0x40, 2}, {0x240, 1}, {0x520, 2}, {0x7FE, 4}, {0xA10, 3}},
       "FA VA FA VA VA FA"},
  };
  // Every gap from 1 to 40 is RunDiff.EveryGapUpTo40's, in-process.
  for (const size_t gap : {size_t{1}, size_t{4}, size_t{5}, size_t{17}, size_t{40}}) {
    rows.push_back({"a gap of " + std::to_string(gap) + " unchanged bytes",
                    {{0x300, 1}, {0x301 + gap, 1}},
                    gap <= 4 ? "VA" : "VA VA"});
  }
  return rows;
}

TEST_F(DiffEndToEnd, SectionsTurnTheOriginalIntoThePatchedFile) {
  const std::string img = Fixture();
  std::vector<Row> rows = RoundTripRows();
  if (FewRows()) rows.resize(4);
  Box box;
  fs::create_directory(box.sandbox / "new");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string patched = Apply(img, row.changes);
    WriteFile(box.sandbox / "A12.exe", img);
    WriteFile(box.sandbox / "new" / "A12.exe", patched);
    fs::remove(box.sandbox / "A12_Fixed.exe");
    const Result made = box.Diff({"A12.exe", "new/A12.exe"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(Tags(made.out), row.tags) << made.out;
    EXPECT_EQ(made.out.rfind("[A12]\nCount=", 0), 0u) << made.out;

    box.sandbox.Database(made.out);
    const Result fixed = box.sandbox.Run({"A12.exe"});
    EXPECT_EQ(fixed.status, 0) << fixed.out;
    EXPECT_TRUE(ReadFile(box.sandbox / "A12_Fixed.exe") == patched) << made.out;
    EXPECT_EQ(ReadFile(box.sandbox / "A12.exe"), img);
    const Result checked = box.sandbox.RunProgram(box.check, {"A12.exe"});
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(checked.out.find(": warning"), std::string::npos) << checked.out;
  }
}

// Every file under the sandbox with its bytes, but the harness's own and
// the programs.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(root).string();
    if (name == ".stdin" || name == ".stderr" || name.rfind("kestrel", 0) == 0 ||
        name.rfind("Kestrel.exe", 0) == 0)
      continue;
    files[name] = e.is_regular_file() ? ReadFile(e.path()) : "<not a regular file>";
  }
  return files;
}

TEST_F(DiffEndToEnd, CommandLine) {
  Box box;
  ExpectGnuCommandLine(box.sandbox, box.diff, "kestrel-diff", "**Making a section from a");
}

TEST_F(DiffEndToEnd, Refusals) {
  const std::string img = Fixture();
  const std::string patched = Apply(img, {{0x240, 1}});
  const size_t checksum = 0x80 + 24 + 64;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string patched;
    int status;
    std::string says;
  };
  std::vector<Case> cases = {
      {"the files differ in size", {"A12.exe", "new.exe"}, img + "?", 2,
       "kestrel-diff: the files differ in size (3072 and 3073 bytes): a fix never changes a "
       "file's size\n"},
      {"the same files", {"A12.exe", "new.exe"}, img, 2,
       "kestrel-diff: the files are the same: there is nothing to fix\n"},
      {"the CheckSum field", {"A12.exe", "new.exe"}, Apply(img, {{checksum + 1, 1}}), 2,
       "kestrel-diff: a change at file offset 000000D9 touches the PE CheckSum field (file "
       "offsets 000000D8 to 000000DB); --allow-headers lets it through\n"},
      {"a section already in the database", {"--db", "Kestrel.ini", "A12.exe", "new.exe"},
       patched, 2,
       "kestrel-diff: Kestrel.ini already has a section [A12] (line 2): nothing was written; "
       "--replace replaces it\n"},
  };
  // Files that cannot be read: the system's reason follows.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string before, posix;
  } unreadable[] = {
      {"an unreadable original", {"folder", "new.exe"}, "kestrel-diff: cannot read folder",
       "Is a directory"},
      {"an original that does not exist", {"none.exe", "new.exe"},
       "kestrel-diff: cannot read none.exe", "No such file or directory"},
  };
  Box box;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(box.sandbox / "A12.exe", img);
    WriteFile(box.sandbox / "new.exe", c.patched);
    box.sandbox.Database("; mine\n[A12]\nCount=1\n");
    fs::create_directories(box.sandbox / "folder");
    const auto before = Snapshot(box.sandbox.root());
    const Result r = box.Diff(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.says);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Snapshot(box.sandbox.root()) == before);
  }
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.name);
    const auto before = Snapshot(box.sandbox.root());
    const Result r = box.Diff(c.args);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(EndsWithReason(r.err, c.before, c.posix)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Snapshot(box.sandbox.root()) == before);
  }
}

// What a --db run says is what happened. The line naming the database is
// its only report: lost (standard output closed or full), the database
// holds the section all the same, and the status says so rather than one a
// script would retry on; a section to be printed and lost is a failure
// still. A --db link whose target was removed names that target; a
// database of another user's keeps its owner and group, or the run says it
// could not.
TEST_F(DiffEndToEnd, SaysWhatHappenedToTheDatabase) {
  if (UnderWine()) GTEST_SKIP() << "/dev/full, links and owners are Linux's here";
  const std::string img = Fixture();
  const std::string patched = Apply(img, {{0x240, 1}});
  Box box;
  WriteFile(box.sandbox / "A12.exe", img);
  WriteFile(box.sandbox / "new.exe", patched);
  const std::vector<std::string> add = {"--db", "Kestrel.ini", "A12.exe", "new.exe"};
  const std::string db = (box.sandbox / "Kestrel.ini").string();
  const struct {
    const char* name;
    RunOptions options;
    std::string reason;
  } lost[] = {
      {"standard output closed", {.input = std::nullopt, .closed_stdout = true}, "Bad file descriptor"},
      {"standard output full", {.input = std::nullopt, .full_stdout = true}, "No space left on device"},
  };
  for (const auto& c : lost) {
    SCOPED_TRACE(c.name);
    box.sandbox.Database("; mine\n");
    const Result r = box.Diff(add, c.options);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "kestrel-diff: " + db +
                         " holds [A12] now, but standard output could not take the line that "
                         "says so (" + c.reason + ")\n");
    EXPECT_NE(ReadFile(db).find("[A12]"), std::string::npos);
  }
  const Result printed = box.Diff({"A12.exe", "new.exe"}, {.input = std::nullopt, .full_stdout = true});
  EXPECT_EQ(printed.status, 3);
  EXPECT_EQ(printed.err, "kestrel-diff: cannot write the report: No space left on device\n");

  fs::create_symlink(box.sandbox / "gone" / "Kestrel.ini", box.sandbox / "dangling.ini");
  const Result dangling = box.Diff({"--db", "dangling.ini", "A12.exe", "new.exe"});
  EXPECT_EQ(dangling.status, 3);
  EXPECT_EQ(dangling.err, "kestrel-diff: cannot read dangling.ini: it is a link to " +
                              (box.sandbox / "gone" / "Kestrel.ini").string() +
                              ", which is not there (No such file or directory)\n");

  if (::geteuid() != 0) return;  // only root can run it as another user
  box.sandbox.Database("; root's\n");
  fs::permissions(db, fs::perms::all, fs::perm_options::add);
  fs::permissions(box.sandbox.root(), fs::perms::all, fs::perm_options::add);
  const Result other = box.Diff(add, {.input = std::nullopt, .as_nobody = true});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_NE(other.err.find("kestrel-diff: warning: the new " + db +
                           " could not keep its owner and group (Operation not permitted) of "
                           "the one it replaced: it is now yours\n"),
            std::string::npos)
      << other.err;
}

// A database in UTF-16LE with its mark; `text` holds ASCII and Latin-1
// characters written in UTF-8.
std::string Utf16Le(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned c = static_cast<unsigned char>(text[i]);
    if (c >= 0xC0) c = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3Fu);
    out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  }
  return out;
}

// The database's own section, which every kind below keeps.
const std::string kOther = "[B7]\nCount=1\nAddr1=FA:00000000\nOld1=4D\nNew1=4D\nMemo1=caf\xC3\xA9\n";

std::string Crlf(const std::string& text) {
  return std::regex_replace(text, std::regex("\n"), "\r\n");
}

struct DatabaseKind {
  const char* name;
  std::string bytes;
  std::string line_break;
};

std::vector<DatabaseKind> DatabaseKinds() {
  return {{"ASCII", "; fixes\n[B7]\nCount=1\nAddr1=FA:00000000\nOld1=4D\nNew1=4D\n", "\n"},
          {"UTF-8 with CRLF", Crlf(kOther), "\r\n"},
          {"UTF-16LE", Utf16Le(Crlf(kOther)), "\r\n"}};
}

// Added to a database: its bytes stay, the new section follows in its
// encoding and line breaks, and kestrel (under Wine, the profile API) reads
// it back, and the database's own section still.
TEST_F(DiffEndToEnd, AddsToDatabasesAsTheyAre) {
  const std::string img = Fixture();
  const std::string patched = Apply(img, {{0x240, 1}, {0xA10, 2}});
  Box box;
  for (const DatabaseKind& kind : DatabaseKinds()) {
    SCOPED_TRACE(kind.name);
    WriteFile(box.sandbox / "A12.exe", img);
    WriteFile(box.sandbox / "B7.exe", img);
    WriteFile(box.sandbox / "new.exe", patched);
    box.sandbox.Database(kind.bytes);
    const Result r = box.Diff({"--db", "Kestrel.ini", "A12.exe", "new.exe"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added [A12] (2 entries) to " + AsPrinted(box.sandbox / "Kestrel.ini") + "\n");
    EXPECT_EQ(r.err, "");
    const std::string now = ReadFile(box.sandbox / "Kestrel.ini");
    ASSERT_EQ(now.substr(0, kind.bytes.size()), kind.bytes);
    const std::string added = now.substr(kind.bytes.size());
    const bool utf16 = kind.bytes.rfind("\xFF\xFE", 0) == 0;
    std::string text;
    for (size_t i = 0; i < added.size(); i += utf16 ? 2 : 1) {
      if (utf16) {
        EXPECT_EQ(added[i + 1], '\0');
      }
      text.push_back(added[i]);
    }
    EXPECT_EQ(text.rfind(kind.line_break + "[A12]" + kind.line_break + "Count=2" + kind.line_break,
                         0),
              0u)
        << text;
    // Every line break is the database's own.
    if (kind.line_break == "\n") {
      EXPECT_EQ(text.find('\r'), std::string::npos);
    } else {
      EXPECT_EQ(std::regex_replace(text, std::regex("\r\n"), "").find_first_of("\r\n"),
                std::string::npos);
    }
    EXPECT_EQ(box.sandbox.Run({"A12.exe"}).status, 0);
    EXPECT_TRUE(ReadFile(box.sandbox / "A12_Fixed.exe") == patched);
    EXPECT_EQ(box.sandbox.Run({"B7.exe"}).status, 0);
  }
}

// Starts a program of the box without waiting for it, its standard output
// and error to files of their own in the box.
pid_t Start(const Box& box, const std::vector<std::string>& args, const std::string& tag) {
  std::vector<std::string> command = box.sandbox.Command(box.diff, args);
  const std::string out = (box.sandbox / (".out-" + tag)).string();
  const std::string err = (box.sandbox / (".err-" + tag)).string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(box.sandbox.root().c_str()) != 0) _exit(120);
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    const struct rlimit cpu = {kRunCpuSeconds, kRunCpuSeconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Runs adding sections to one database at once take turns on it: every
// one says its section was added, and every section is there, in every
// round. (Before they took turns, runs saying "added" lost sections, and
// under Wine one that met another's new version still open for writing
// said it could not read the database.)
// "R3N1": run 1 of round 3's section. Built by appending: GCC 12's
// -Wrestrict misreads "R" + std::to_string(...) at -O2 (GCC bug 105329).
std::string RoundName(int round, int run) {
  std::string name = "R";
  name += std::to_string(round);
  name += "N";
  name += std::to_string(run);
  return name;
}

TEST_F(DiffEndToEnd, RunsAtOnceOnOneDatabase) {
  constexpr int kRuns = 4;
  const int rounds = FewRows() ? 4 : 20;
  const std::string img = Fixture();
  Box box;
  WriteFile(box.sandbox / "A12.exe", img);
  WriteFile(box.sandbox / "new.exe", Apply(img, {{0x240, 1}}));
  box.sandbox.Database("; fixes\n");
  std::vector<std::string> said_added;
  for (int round = 0; round < rounds; ++round) {
    std::vector<pid_t> pids;
    for (int run = 0; run < kRuns; ++run) {
      const std::string name = RoundName(round, run);
      pids.push_back(Start(box, {"--db", "Kestrel.ini", "--section", name, "A12.exe", "new.exe"},
                           std::to_string(run)));
      ASSERT_GT(pids.back(), 0);
    }
    for (int run = 0; run < kRuns; ++run) {
      int wstatus = 0;
      ::waitpid(pids[static_cast<size_t>(run)], &wstatus, 0);
      const std::string name = RoundName(round, run);
      SCOPED_TRACE(name);
      const std::string out = ReadFile(box.sandbox / (".out-" + std::to_string(run)));
      const std::string err = ReadFile(box.sandbox / (".err-" + std::to_string(run)));
      ASSERT_TRUE(WIFEXITED(wstatus));
      EXPECT_EQ(WEXITSTATUS(wstatus), 0) << err;
      EXPECT_EQ(err, "");
      if (out == "added [" + name + "] (1 entry) to " + AsPrinted(box.sandbox / "Kestrel.ini") + "\n")
        said_added.push_back(name);
    }
    // What the round's runs said added is there, once each, and so is every
    // earlier round's.
    const std::string db = ReadFile(box.sandbox / "Kestrel.ini");
    for (const std::string& name : said_added) {
      EXPECT_NE(db.find("[" + name + "]"), std::string::npos)
          << name << " said added, and is not there after round " << round;
    }
    EXPECT_EQ(std::count(db.begin(), db.end(), '['), static_cast<long>(said_added.size()));
  }
  EXPECT_EQ(said_added.size(), static_cast<size_t>(rounds * kRuns));
  // Nothing left beside the database.
  for (const auto& entry : fs::directory_iterator(box.sandbox.root()))
    EXPECT_NE(entry.path().filename().string().rfind(".kestrel-", 0), 0u) << entry.path();
}

struct Call {
  std::string name, line;
};

bool StraceUsable() {
  return !UnderWine() && Env("KESTREL_WRAPPER").empty() &&
         std::system("strace -V >/dev/null 2>&1") == 0;
}

// Killed before each system call it makes while adding to a database,
// where files can be unnamed and where they cannot, the database is what it
// was or the whole new one, never a mix. At most one hidden file is left
// (the new version, or after the swap the database as it was), and the
// next run removes it.
TEST_F(DiffEndToEnd, KilledBeforeEachSystemCall) {
  if (!StraceUsable()) GTEST_SKIP() << "needs strace and the native build";
  const std::string img = Fixture();
  const std::string patched = Apply(img, {{0x240, 1}, {0x7FE, 4}});
  const std::string earlier = DatabaseKinds()[1].bytes;
  const std::vector<std::string> args = {"--db", "Kestrel.ini", "A12.exe", "new.exe"};
  for (const char* layout : {"", "no-tmpfile"}) {
    const char* name = *layout ? "hidden files" : "unnamed files";
    SCOPED_TRACE(name);
    const char* fault = *layout ? layout : nullptr;
    Box box;
    WriteFile(box.sandbox / "A12.exe", img);
    WriteFile(box.sandbox / "new.exe", patched);
    // The run uninterrupted, and the system calls it makes.
    box.sandbox.Database(earlier);
    const fs::path log = box.sandbox / ".trace";
    ASSERT_EQ(box.Diff(args, {.input = std::nullopt, .fault = fault,
                              .prefix = {"strace", "-qq", "-o", log.string(), "--"}})
                  .status,
              0);
    const std::string added = ReadFile(box.sandbox / "Kestrel.ini");
    ASSERT_NE(added, earlier);
    std::vector<Call> calls;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
      const size_t paren = line.find('(');
      if (paren == std::string::npos || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0)
        continue;
      calls.push_back({line.substr(0, paren), line});
    }
    // Before it first looks at the database nothing it does can touch it:
    // the kill points are the calls from there on.
    const auto first = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
      return c.name != "execve" && c.line.find("\"Kestrel.ini\"") != std::string::npos;
    });
    ASSERT_NE(first, calls.end());
    ASSERT_GT(calls.end() - first, 20);
    std::map<std::string, int> seen;
    int points = 0, left = 0, cleared = 0;
    for (auto it = calls.begin(); it != calls.end(); ++it) {
      const Call& call = *it;
      const int nth = ++seen[call.name];
      if (it < first) continue;
      SCOPED_TRACE(call.line);
      box.sandbox.Database(earlier);
      const Result r = box.Diff(
          args, {.input = std::nullopt, .fault = fault,
                 .prefix = {"strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call.name, "-e",
                            "inject=" + call.name + ":signal=KILL:when=" + std::to_string(nth),
                            "--"}});
      ++points;
      const std::string now = ReadFile(box.sandbox / "Kestrel.ini");
      EXPECT_TRUE(now == earlier || now == added) << "status " << r.status;
      // Killed, unless this run never made that call as often.
      EXPECT_TRUE(r.signal == SIGKILL || (r.status == 0 && now == added))
          << "status " << r.status << ", signal " << r.signal;
      const auto hidden = TemporariesLeft(box.sandbox.root());
      EXPECT_LE(hidden.size(), 1u);
      if (hidden.empty()) continue;
      ++left;
      box.sandbox.Database(earlier);
      EXPECT_EQ(box.Diff(args, {.input = std::nullopt, .fault = fault}).status, 0);
      EXPECT_EQ(ReadFile(box.sandbox / "Kestrel.ini"), added);
      const auto after = TemporariesLeft(box.sandbox.root());
      EXPECT_TRUE(after.empty()) << "the next run leaves " << after.front();
      if (after.empty()) ++cleared;
      for (const auto& n : after) fs::remove(box.sandbox / n);
    }
    std::printf("[ CRASHES  ] %s: %d kill points, %d left a hidden file, %d removed by the "
                "next run\n", name, points, left, cleared);
    EXPECT_GT(left, 0) << "no kill point left a hidden file: the table shows nothing";
  }
}

// The guide's recipe: what kestrel-diff prints for the example image with
// the example database's two fixes made in a copy, exactly as shown there.
TEST_F(DiffEndToEnd, TheGuidesRecipe) {
  const fs::path source = KESTREL_SOURCE_DIR;
  const std::string guide = ReadFile(source / "docs" / "database.md");
  const size_t recipe = guide.find("## Making a section from a patched file");
  ASSERT_NE(recipe, std::string::npos);
  const size_t begin = guide.find("```ini\n", recipe);
  ASSERT_NE(begin, std::string::npos);
  const size_t end = guide.find("```", begin + 7);
  const std::string shown = guide.substr(begin + 7, end - begin - 7);
  Box box;
  const std::string img = ReadFile(source / "examples" / "DEMO01.exe");
  std::string patched = img;
  patched[0x207] = '\xEB';
  patched[0x410] = '\x01';
  WriteFile(box.sandbox / "DEMO01.exe", img);
  WriteFile(box.sandbox / "DEMO01-patched.exe", patched);
  const Result r = box.Diff({"DEMO01.exe", "DEMO01-patched.exe"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, shown);
}

// Three builds of a small program from the mingw-w64 cross compiler
// (tests/port_builds/program.c): build 2 has a function added before the
// checked code, its version string changed and a table grown; build 3 is
// build 2 shipped again. Build 1's fix: the power check's jump inverted and
// its refusal's text changed.
struct Builds {
  std::string build[4];  // 1 to 3
  static std::optional<Builds> Load() {
#ifdef KESTREL_PORT_BUILDS
    Builds b;
    for (int i = 1; i <= 3; ++i)
      b.build[i] = ReadFile(fs::path(KESTREL_PORT_BUILDS) / ("build" + std::to_string(i) + ".exe"));
    return b;
#else
    return std::nullopt;
#endif
  }
};

constexpr char kNoCompiler[] =
    "i686-w64-mingw32-gcc (Debian's gcc-mingw-w64-i686) was not found when the build was "
    "configured: the real builds the port is tried on were not made";

// A build with the fix made where it lies in that build: the jump after
// the compare with 0x5EC1A55 inverted, "refused" made "allowed".
std::string Fixed(std::string build) {
  const size_t jump = build.find("\x55\x1A\xEC\x05\x74");
  const size_t text = build.find("flashing refused");
  EXPECT_NE(jump, std::string::npos);
  EXPECT_NE(text, std::string::npos);
  EXPECT_EQ(build.find("\x55\x1A\xEC\x05", jump + 1), std::string::npos);
  if (jump == std::string::npos || text == std::string::npos) return build;
  build[jump + 4] = '\x75';
  build.replace(text + 9, 7, "allowed");
  return build;
}

// The fix made with kestrel-diff on build 1 and ported to build 2 makes
// build 2 fixed the same way, the jump inverted at its new place.
TEST_F(DiffEndToEnd, PortsAFixToTheNextBuild) {
  const auto builds = Builds::Load();
  if (!builds) GTEST_SKIP() << kNoCompiler;
  const std::string& a12 = builds->build[1];
  const std::string& a13 = builds->build[2];
  ASSERT_NE(Fixed(a13), a13);
  // The fix moved: build 2's code and text lie elsewhere.
  ASSERT_NE(a12.find("\x55\x1A\xEC\x05\x74"), a13.find("\x55\x1A\xEC\x05\x74"));
  Box box;
  box.sandbox.Database("");
  WriteFile(box.sandbox / "A12.exe", a12);
  WriteFile(box.sandbox / "A12-patched.exe", Fixed(a12));
  WriteFile(box.sandbox / "A13.exe", a13);
  const Result made = box.Diff({"--db", "Kestrel.ini", "A12.exe", "A12-patched.exe"});
  ASSERT_EQ(made.status, 0) << made.err;
  const Result ported = box.Diff({"--port", "A12.exe", "A13.exe"});
  ASSERT_EQ(ported.status, 0) << ported.err;
  EXPECT_EQ(ported.err, "");
  EXPECT_EQ(ported.out.rfind("[A13]\nCount=2\nSize=" + std::to_string(a13.size()) + "\n", 0), 0u)
      << ported.out;
  EXPECT_EQ(Tags(ported.out), "VA VA") << ported.out;
  // The memos kestrel-diff wrote name the addresses of build 2.
  static const std::regex addr_and_memo(R"(Addr(\d)=VA:([0-9A-F]{8})\n(?:.*\n){2}Memo\1=(.*) at VA ([0-9A-F]{8})\n)");
  size_t memos = 0;
  for (std::sregex_iterator it(ported.out.begin(), ported.out.end(), addr_and_memo), end; it != end;
       ++it, ++memos)
    EXPECT_EQ((*it)[2], (*it)[4]) << ported.out;
  EXPECT_EQ(memos, 2u) << ported.out;

  box.sandbox.Database(ReadFile(box.sandbox / "Kestrel.ini") + "\n" + ported.out);
  const Result fixed = box.sandbox.Run({"A13.exe"});
  EXPECT_EQ(fixed.status, 0) << fixed.out;
  EXPECT_TRUE(ReadFile(box.sandbox / "A13_Fixed.exe") == Fixed(a13)) << ported.out;
  EXPECT_EQ(ReadFile(box.sandbox / "A13.exe"), a13);
  const Result checked = box.sandbox.RunProgram(box.check, {"A13.exe"});
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_EQ(checked.out.find(": warning"), std::string::npos) << checked.out;
  // Build 1 is fixed as before.
  EXPECT_EQ(box.sandbox.Run({"A12.exe"}).status, 0);
  EXPECT_TRUE(ReadFile(box.sandbox / "A12_Fixed.exe") == Fixed(a12));
}

// Ports that are refused end with status 2, print nothing, change no file
// and say which entries need a hand.
TEST_F(DiffEndToEnd, PortRefusals) {
  const std::string img = Fixture();
  const std::string patched = Apply(img, {{0x240, 1}, {0x340, 2}});
  Box box;
  box.sandbox.Database("");
  WriteFile(box.sandbox / "A12.exe", img);
  WriteFile(box.sandbox / "patched.exe", patched);
  ASSERT_EQ(box.Diff({"--db", "Kestrel.ini", "A12.exe", "patched.exe"}).status, 0);
  // NEW: 0x20 bytes put in before both fixes.
  const std::string moved = img.substr(0, 0x220) + std::string(0x20, '\x11') + img.substr(0x220);
  auto scrambled = [](std::string image, size_t at, size_t length) {
    for (size_t i = at; i < at + length; ++i) image[i] = static_cast<char>(image[i] ^ 0x3C);
    return image;
  };
  const std::string context = img.substr(0x240 - 40, 81);
  const struct {
    const char* name;
    std::string old_name, new_file;
    std::string says;
  } cases[] = {
      {"the code around a fix is gone", "A12.exe", scrambled(moved, 0x260 - 40, 81),
       "kestrel-diff: entry 1: the code before it moved to "},
      {"a copy of one fix's surroundings, and the other's gone", "A12.exe",
       scrambled(moved + context, 0x360 - 40, 81),
       "kestrel-diff: entry 1: the code around it was reordered in A13.exe; make this fix anew "
       "on A13.exe (kestrel-diff A13.exe PATCHED)\nkestrel-diff: entry 2: "},
      {"OLD's section does not fix OLD: another file of its name", "other/A12.exe", moved,
       "kestrel-diff: [A12] of Kestrel.ini does not fix other/A12.exe: kestrel would end with "
       "status 102: File's Original Content Not Match!; a section must fix OLD before it can be "
       "moved (kestrel-check other/A12.exe says why)\n"},
      {"no section for OLD", "patched.exe", moved,
       "kestrel-diff: [patched] of Kestrel.ini does not fix patched.exe: kestrel would end "
       "with status 101: "},
  };
  fs::create_directories(box.sandbox / "other");
  WriteFile(box.sandbox / "other" / "A12.exe", moved);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(box.sandbox / "A13.exe", c.new_file);
    const auto before = Snapshot(box.sandbox.root());
    // A bare file name: on Windows too the one in the current folder.
    const Result r = box.Diff({"--port", "--from", "Kestrel.ini", c.old_name, "A13.exe"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, c.says.size()), c.says);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Snapshot(box.sandbox.root()) == before);
  }
  // OLD's fixed copy given as OLD: bound to OLD, it differs; it holds every
  // New byte.
  WriteFile(box.sandbox / "A13.exe", moved);
  fs::create_directories(box.sandbox / "old");
  WriteFile(box.sandbox / "old" / "A12.exe", patched);
  const Result r = box.Diff({"--port", "old/A12.exe", "A13.exe"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("kestrel would end with status 102: File's Original Content Not Match!; "
                       "old/A12.exe looks already fixed by it: give the file it was made for\n"),
            std::string::npos)
      << r.err;
}

// Lines of `text` as a list, without the last line break.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Whether `lines` are what the guide shows: its lines in order, "..." on a
// line of its own standing for any lines, and within a line for any text.
bool Shows(const std::vector<std::string>& shown, size_t i, const std::vector<std::string>& lines,
           size_t j) {
  if (i == shown.size()) return j == lines.size();
  if (shown[i] == "...") {
    for (size_t k = j; k <= lines.size(); ++k)
      if (Shows(shown, i + 1, lines, k)) return true;
    return false;
  }
  if (j == lines.size()) return false;
  std::string pattern;
  for (size_t at = 0; at < shown[i].size();) {
    if (shown[i].compare(at, 3, "...") == 0) {
      pattern += ".*";
      at += 3;
    } else {
      const char c = shown[i][at++];
      if (std::strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
      pattern += c;
    }
  }
  return std::regex_match(lines[j], std::regex(pattern)) && Shows(shown, i + 1, lines, j + 1);
}

// The guide's recipe for a new build: each command of its two blocks run
// as shown, on the three builds, with what it prints.
TEST_F(DiffEndToEnd, TheGuidesRecipeForANewBuild) {
  const auto builds = Builds::Load();
  if (!builds) GTEST_SKIP() << kNoCompiler;
  const fs::path source = KESTREL_SOURCE_DIR;
  const std::string guide = ReadFile(source / "docs" / "database.md");
  const size_t recipe = guide.find("## Updating a section for a new build");
  ASSERT_NE(recipe, std::string::npos);
  Box box;
  box.sandbox.Database("");
  WriteFile(box.sandbox / "A12.exe", builds->build[1]);
  WriteFile(box.sandbox / "A12-patched.exe", Fixed(builds->build[1]));
  size_t at = recipe;
  for (const int block : {2, 3}) {
    SCOPED_TRACE("A13.exe is build " + std::to_string(block));
    WriteFile(box.sandbox / "A13.exe", builds->build[block]);
    const size_t begin = guide.find("```sh\n", at);
    ASSERT_NE(begin, std::string::npos);
    const size_t end = guide.find("```", begin + 6);
    at = end + 3;
    const std::vector<std::string> lines = Lines(guide.substr(begin + 6, end - begin - 6));
    for (size_t i = 0; i < lines.size();) {
      ASSERT_EQ(lines[i].rfind("$ ", 0), 0u) << lines[i];
      std::istringstream words(lines[i].substr(2));
      std::vector<std::string> args;
      for (std::string w; words >> w;) args.push_back(w);
      std::vector<std::string> shown;
      for (++i; i < lines.size() && lines[i].rfind("$ ", 0) != 0; ++i) shown.push_back(lines[i]);
      SCOPED_TRACE(lines[i - shown.size() - 1]);
      const std::string program = args[0];
      args.erase(args.begin());
      const Result r = program == "kestrel-diff"    ? box.Diff(args)
                       : program == "kestrel-check" ? box.sandbox.RunProgram(box.check, args)
                                                    : box.sandbox.Run(args);
      std::vector<std::string> printed = Lines(r.out);
      for (const std::string& line : Lines(r.err)) printed.push_back(line);
      // The guide shows Linux's paths.
      if (UnderWine()) {
        for (std::string& line : printed) std::replace(line.begin(), line.end(), '\\', '/');
      }
      EXPECT_TRUE(Shows(shown, 0, printed, 0)) << r.out << r.err;
    }
    EXPECT_TRUE(ReadFile(box.sandbox / "A13_Fixed.exe") == Fixed(builds->build[block]));
  }
}

}  // namespace
}  // namespace kestrel
