// Runs the built executable in a scratch directory, with Kestrel.ini beside
// it and fixture images made here, and checks the exact report, the exit
// status, the bytes of the _Fixed copy and that the input never changes.
//
// KESTREL_EXE names the executable; KESTREL_RUNNER, when set, is a program
// that runs it (wine for the Windows build). KESTREL_FAULT_SHIM names the
// preload library that makes opening the copy fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pe_builder.h"

namespace fs = std::filesystem;

namespace kestrel {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool UnderWine() { return !Env("KESTREL_RUNNER").empty(); }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

struct Result {
  int status = -1;
  std::string out;
};

// A scratch directory holding a copy of the executable.
class Sandbox {
 public:
  explicit Sandbox(const fs::path& exe_dir_suffix = {}) {
    char tmpl[] = "/tmp/kestrel-e2e-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    exe_dir_ = root_ / exe_dir_suffix;
    fs::create_directories(exe_dir_);
    const fs::path exe = Env("KESTREL_EXE");
    exe_ = exe_dir_ / exe.filename();
    fs::copy_file(exe, exe_);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path operator/(const std::string& name) const { return root_ / name; }
  void Database(const std::string& text) { WriteFile(exe_dir_ / "Kestrel.ini", text); }

  Result Run(const std::vector<std::string>& args,
             const std::optional<std::string>& input = std::nullopt,
             rlim_t fsize = RLIM_INFINITY, bool fail_open = false) const {
    std::vector<std::string> argv;
    if (UnderWine()) argv.push_back(Env("KESTREL_RUNNER"));
    argv.push_back(exe_.string());
    argv.insert(argv.end(), args.begin(), args.end());

    const fs::path in_file = root_ / ".stdin";
    WriteFile(in_file, input.value_or(""));
    int out_pipe[2];
    if (::pipe(out_pipe) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out_pipe[0]);
      ::dup2(out_pipe[1], 1);
      const int in = ::open(input ? in_file.c_str() : "/dev/null", O_RDONLY);
      ::dup2(in, 0);
      if (::chdir(root_.c_str()) != 0) _exit(120);
      if (fsize != RLIM_INFINITY) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {fsize, fsize};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (fail_open) ::setenv("LD_PRELOAD", Env("KESTREL_FAULT_SHIM").c_str(), 1);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      _exit(127);
    }
    ::close(out_pipe[1]);
    Result result;
    // The run ends when the process does: helpers that Wine starts may keep
    // the pipe open long after.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    char buffer[4096];
    int wstatus = 0;
    bool exited = false;
    for (;;) {
      struct pollfd p = {out_pipe[0], POLLIN, 0};
      if (::poll(&p, 1, exited ? 0 : 50) > 0) {
        const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.out.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (exited) break;
      exited = ::waitpid(pid, &wstatus, WNOHANG) == pid;
      if (!exited && std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
        ADD_FAILURE() << "the run did not end within its time";
        break;
      }
    }
    ::close(out_pipe[0]);
    if (!exited) ::waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000;
    // Windows console programs may end lines with CRLF.
    std::string clean;
    for (char c : result.out)
      if (c != '\r') clean.push_back(c);
    result.out = clean;
    return result;
  }

 private:
  fs::path root_, exe_dir_, exe_;
};

// The fixture: a PE32 image with two sections, filled with a byte pattern
// so that every offset has its own content.
//   .text  VA 0x401000..0x4011FF  at file offset 0x200
//   .data  VA 0x402000..0x4021FF  at file offset 0x400
std::string FixtureImage() {
  std::string image =
      testing::BuildPe(0x400000, {{0x200, 0x1000, 0x200}, {0x200, 0x2000, 0x400}});
  const size_t headers = image.size();
  image.resize(0x600);
  for (size_t i = headers; i < image.size(); ++i)
    image[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return image;
}

// The bytes at `offset` of the fixture, as a byte list.
std::string Hex(const std::string& bytes, size_t offset, size_t count) {
  std::string text;
  char b[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X",
                  static_cast<unsigned char>(bytes[offset + i]));
    text += b;
  }
  return text;
}

std::string Patched(std::string image, size_t offset, const std::string& bytes) {
  if (image.size() < offset + bytes.size()) image.resize(offset + bytes.size());
  image.replace(offset, bytes.size(), bytes);
  return image;
}

const std::string kHead = "ImageBase: 00400000H\nNumberOfSections: 2\n";

std::string Heading(int n) {
  char b[64];
  std::snprintf(b, sizeof b, "----------------[FixNo: %02d]-----------------\n", n);
  return b;
}

std::string Done(const std::string& output) {
  return "----------------[Fix Completed!]-----------------\nThe Fixed File is:\n" +
         output + "\n";
}

const std::string kNoInfo =
    "Donot have this bios's fix information.\n"
    "Feedback to https://kestrel.example.org/support to get help.\n";

// Writes entry lines: Addr, Old, New, Memo.
std::string Entry(int n, const std::string& addr, const std::string& old_bytes,
                  const std::string& new_bytes, const std::string& memo = "") {
  const std::string k = std::to_string(n);
  return "Addr" + k + "=" + addr + "\nOld" + k + "=" + old_bytes + "\nNew" + k + "=" +
         new_bytes + "\nMemo" + k + "=" + memo + "\n";
}

// A database in UTF-16LE with its FF FE mark, which Windows and Linux read
// alike; `text` is UTF-8 holding characters of the BMP only.
std::string Utf16Le(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    unsigned cp = b;
    size_t len = 1;
    if (b >= 0xE0) {
      cp = ((b & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
      len = 3;
    } else if (b >= 0xC0) {
      cp = ((b & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
      len = 2;
    }
    out.push_back(static_cast<char>(cp & 0xFF));
    out.push_back(static_cast<char>(cp >> 8));
    i += len;
  }
  return out;
}

enum class Expect { kAbsent, kBytes, kDirectory };

struct Case {
  const char* name;
  std::string database;
  std::vector<std::string> args = {"A12.exe"};
  std::optional<std::string> typed = std::nullopt;
  int status = 0;
  std::string report;
  Expect output = Expect::kAbsent;
  std::string output_bytes = {};  // with kBytes
  std::function<void(Sandbox&)> setup = nullptr;
  rlim_t fsize = RLIM_INFINITY;
  bool fail_open = false;
  const char* skip_under_wine = nullptr;  // reason
  std::string output_name = "A12_Fixed.exe";
  std::string input_name = "A12.exe";
};

void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  if (UnderWine() && c.skip_under_wine) {
    std::printf("[ SKIPPED  ] %s: %s\n", c.name, c.skip_under_wine);
    return;
  }
  Sandbox box;
  box.Database(c.database);
  const std::string image = FixtureImage();
  WriteFile(box / c.input_name, image);
  if (c.setup) c.setup(box);
  const fs::path output = box / c.output_name;
  std::error_code ec;

  const Result r = box.Run(c.args, c.typed, c.fsize, c.fail_open);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.report);
  EXPECT_EQ(ReadFile(box / c.input_name), image) << "the input changed";
  switch (c.output) {
    case Expect::kAbsent:
      EXPECT_FALSE(fs::exists(fs::symlink_status(output, ec)));
      break;
    case Expect::kBytes:
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output)));
      EXPECT_EQ(ReadFile(output), c.output_bytes);
      break;
    case Expect::kDirectory:
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(output)));
      EXPECT_TRUE(fs::exists(output / "inside"));
      break;
  }
  // No temporary file is ever left behind.
  for (const auto& entry : fs::directory_iterator(box.root()))
    EXPECT_EQ(entry.path().filename().string().rfind(".kestrel-", 0), std::string::npos)
        << entry.path();
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("KESTREL_EXE").empty()) GTEST_SKIP() << "KESTREL_EXE is not set";
  }
};

TEST_F(EndToEnd, FixRuns) {
  const std::string img = FixtureImage();
  // VA 0x401010 lies at 0x210; FA 0x420 is in .data.
  const std::string va_old = Hex(img, 0x210, 2), fa_old = Hex(img, 0x420, 3);
  const std::string two_fixes = "[A12]\nCount=2\n" +
                                Entry(1, "VA:00401010", va_old, "EB 0C", "jump over") +
                                Entry(2, "FA:00000420", fa_old, "90,90,90", "nop out");
  const std::string fixed = Patched(Patched(img, 0x210, "\xEB\x0C"), 0x420, "\x90\x90\x90");
  const std::string two_report = kHead + Heading(1) + "VA: 00401010H\nFA: 00000210H\n" +
                                 "Overwrite 2 Bytes (jump over);\n" + Heading(2) +
                                 "FA: 00000420H\nOverwrite 3 Bytes (nop out);\n" +
                                 Done("A12_Fixed.exe");
  const std::string prompt = "Input the source bios file[XXX.exe] to fix:\n";

  // Entries 1 and 2 of five are right, entry 3 expects other bytes.
  std::string five;
  five = "[A12]\nCount=5\n";
  for (int n = 1; n <= 5; ++n) {
    char addr[32];
    const size_t at = 0x400 + static_cast<size_t>(n) * 16;
    std::snprintf(addr, sizeof addr, "FA:%08zX", at);
    five += Entry(n, addr, n == 3 ? Hex("\x01", 0, 1) : Hex(img, at, 1), "AA", "e" + std::to_string(n));
  }
  std::string five_report = kHead;
  for (int n = 1; n <= 3; ++n) {
    char fa[32];
    std::snprintf(fa, sizeof fa, "FA: %08XH\n", 0x400 + n * 16);
    five_report += Heading(n) + fa;
    if (n < 3) five_report += "Overwrite 1 Bytes (e" + std::to_string(n) + ");\n";
  }
  five_report += "File's Original Content Not Match!\n";

  const std::string long_name(250, 'L');
  const Case cases[] = {
      {.name = "VA and FA fixes",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed},
      {.name = "typed path",
       .database = two_fixes,
       .args = {},
       .typed = "A12.exe\n",
       .report = prompt + two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed},
      {.name = "typed path with CRLF and no more input",
       .database = two_fixes,
       .args = {},
       .typed = "A12.exe\r\n",
       .report = prompt + two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed},
      {.name = "typed path with quotes is taken as it is",
       .database = two_fixes,
       .args = {},
       .typed = "\"A12.exe\"\n",
       .status = 1,
       .report = prompt + "The File Not Exist: [\"A12.exe\"]\n"},
      {.name = "no argument and no input",
       .database = two_fixes,
       .args = {},
       .status = 1,
       .report = prompt + "The File Not Exist: []\n"},
      {.name = "further arguments are ignored",
       .database = two_fixes,
       .args = {"A12.exe", "extra", "words"},
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed},
      {.name = "section names ignore case",
       .database = "[a12]\ncount=1\n" + Entry(1, "VA:00401010", va_old, "EB 0C", "x"),
       .report = kHead + Heading(1) + "VA: 00401010H\nFA: 00000210H\nOverwrite 2 Bytes (x);\n" +
                 Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x210, "\xEB\x0C")},
      {.name = "missing input",
       .database = two_fixes,
       .args = {"B12.exe"},
       .status = 1,
       .report = "The File Not Exist: [B12.exe]\n",
       .output_name = "B12_Fixed.exe"},
      {.name = "no section for the file",
       .database = "[B12]\nCount=1\n",
       .status = 101,
       .report = kNoInfo},
      {.name = "count of zero",
       .database = "[A12]\nCount=0\n" + Entry(1, "FA:0", "4D", "00"),
       .status = 101,
       .report = kNoInfo},
      {.name = "no database",
       .database = "",
       .status = 101,
       .report = kNoInfo,
       .setup = [](Sandbox& box) { fs::remove(box / "Kestrel.ini"); }},
      {.name = "a directory as input with no section",
       .database = two_fixes,
       .args = {"fw"},
       .status = 101,
       .report = kNoInfo,
       .setup = [](Sandbox& box) { fs::create_directory(box / "fw"); },
       .output_name = "fw_Fixed"},
      {.name = "a directory as input with a section: copy fails",
       .database = "[fw]\nCount=1\n",
       .args = {"fw"},
       .status = 2,
       .report = "Cannot Copy File.\n",
       .setup = [](Sandbox& box) { fs::create_directory(box / "fw"); },
       .output_name = "fw_Fixed"},
      {.name = "a directory at the _Fixed name: copy fails, directory kept",
       .database = two_fixes,
       .status = 2,
       .report = "Cannot Copy File.\n",
       .output = Expect::kDirectory,
       .setup =
           [](Sandbox& box) {
             fs::create_directory(box / "A12_Fixed.exe");
             WriteFile(box / "A12_Fixed.exe" / "inside", "x");
           }},
      {.name = "the copy cannot be opened",
       .database = two_fixes,
       .status = 3,
       .report = "Cannot Open File: [A12_Fixed.exe]\n",
       .output = Expect::kBytes,
       .output_bytes = img,
       .fail_open = true,
       .skip_under_wine = "the open failure is injected by an ELF preload library"},
      {.name = "the disk fills while writing",
       .database = "[A12]\nCount=2\n" + Entry(1, "FA:00000420", fa_old, "01") +
                   Entry(2, "FA:000005FF", Hex(img, 0x5FF, 1), "11 22 33"),
       .status = 5,
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" + Heading(2) +
                 "FA: 000005FFH\nCannot Write File: [A12_Fixed.exe]\n",
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x420, "\x01").substr(0, 0x5FF) + "\x11",
       .fsize = 0x600,
},
      {.name = "the copy cannot be made under a file-size limit",
       .database = two_fixes,
       .status = 2,
       .report = "Cannot Copy File.\n",
       .fsize = 0x100,
},
      {.name = "source path longer than 259",
       .database = two_fixes,
       .args = {std::string(260, 'p')},
       .status = 6,
       .report = "The Path Is Too Long: [" + std::string(260, 'p') + "]\n"},
      {.name = "output path would pass 259",
       .database = "[" + long_name + "]\nCount=1\n",
       .args = {long_name + ".exe"},
       .status = 6,
       .report = "The Path Is Too Long: [" + long_name + "_Fixed.exe]\n",
       .setup = [long_name](Sandbox& box) { WriteFile(box / (long_name + ".exe"), "MZ"); },
       .output_name = long_name + "_Fixed.exe"},
      {.name = "mismatch at entry 3 of 5",
       .database = five,
       .status = 102,
       .report = five_report,
       .output = Expect::kBytes,
       .output_bytes = Patched(Patched(img, 0x410, "\xAA"), 0x420, "\xAA")},
      {.name = "a VA outside every section",
       .database = "[A12]\nCount=1\n" + Entry(1, "VA:00400000", "4D 5A", "00 00"),
       .status = 102,
       .report = kHead + Heading(1) +
                 "VA: 00400000H\nFA: 00000000H\nFile's Original Content Not Match!\n",
       .output = Expect::kBytes,
       .output_bytes = img},
      {.name = "offset 80000000 is used exactly, never wrapped",
       .database = "[A12]\nCount=1\n" + Entry(1, "FA:80000000", "4D 5A", "00 00"),
       .status = 102,
       .report = kHead + Heading(1) + "FA: 80000000H\nFile's Original Content Not Match!\n",
       .output = Expect::kBytes,
       .output_bytes = img},
      {.name = "offset at the end of the copy",
       .database = "[A12]\nCount=1\n" + Entry(1, "FA:600", std::string(100, ' '), "01"),
       .status = 102,
       .report = kHead + Heading(1) + "FA: 00000600H\nFile's Original Content Not Match!\n",
       .output = Expect::kBytes,
       .output_bytes = img},
      {.name = "Old bytes reaching past the end",
       .database = "[A12]\nCount=1\n" +
                   Entry(1, "FA:5FF", Hex(img, 0x5FF, 1) + " 00", "01"),
       .status = 102,
       .report = kHead + Heading(1) + "FA: 000005FFH\nFile's Original Content Not Match!\n",
       .output = Expect::kBytes,
       .output_bytes = img},
      {.name = "only Count present: Addr1 is invalid",
       .database = "[A12]\nCount=1\n",
       .status = 103,
       .report = kHead + Heading(1) + "The Fix Entry Is Invalid: [Addr1]\n",
       .output = Expect::kBytes,
       .output_bytes = img},
      {.name = "more than 32 bytes after a written entry",
       .database = "[A12]\nCount=2\n" + Entry(1, "FA:420", fa_old, "01") +
                   Entry(2, "FA:430", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
                         "01"),
       .status = 103,
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" + Heading(2) +
                 "The Fix Entry Is Invalid: [Old2]\n",
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x420, "\x01")},
      {.name = "Count 2147483647 with two entries ends at entry 3",
       .database = "[A12]\nCount=2147483647\n" + Entry(1, "FA:420", fa_old, "01") +
                   Entry(2, "FA:420", "01", "02"),
       .status = 103,
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" + Heading(2) +
                 "FA: 00000420H\nOverwrite 1 Bytes ();\n" + Heading(3) +
                 "The Fix Entry Is Invalid: [Addr3]\n",
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x420, "\x02")},
      {.name = "an Old list over 95 characters writes without a check",
       .database = "[A12]\nCount=1\n" +
                   Entry(1, "FA:420", std::string(96, '0'), "01 02", "unchecked"),
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 2 Bytes (unchecked);\n" +
                 Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x420, "\x01\x02")},
      {.name = "an empty New pattern writes nothing",
       .database = "[A12]\nCount=1\n" +
                   Entry(1, "FA:420", fa_old, std::string(96, '1'), "none"),
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 0 Bytes (none);\n" +
                 Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = img},
      {.name = "a later entry checks what an earlier one wrote",
       .database = "[A12]\nCount=2\n" + Entry(1, "FA:420", fa_old, "AA BB CC") +
                   Entry(2, "va:421", "BB CC", "DD"),
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 3 Bytes ();\n" + Heading(2) +
                 "FA: 00000421H\nOverwrite 1 Bytes ();\n" + Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x420, "\xAA\xDD\xCC")},
      {.name = "a memo is printed as data",
       .database = "[A12]\nCount=1\n" + Entry(1, "FA:420", fa_old, "01", "%s %n %x"),
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes (%s %n %x);\n" +
                 Done("A12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x420, "\x01")},
      {.name = "a second run replaces an earlier copy",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .setup =
           [](Sandbox& box) {
             WriteFile(box / "A12_Fixed.exe", std::string(0x900, '\x55'));
           }},
      {.name = "a symlink to the input at the _Fixed name",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .setup = [](Sandbox& box) { fs::create_symlink("A12.exe", box / "A12_Fixed.exe"); },
},
      {.name = "a hard link to the input at the _Fixed name",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .setup =
           [](Sandbox& box) { fs::create_hard_link(box / "A12.exe", box / "A12_Fixed.exe"); }},
      {.name = "a symlink to an unrelated file at the _Fixed name",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .setup =
           [](Sandbox& box) {
             WriteFile(box / "other", "keep me");
             fs::create_symlink("other", box / "A12_Fixed.exe");
           },
},
      {.name = "a dangling symlink at the _Fixed name",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .setup = [](Sandbox& box) { fs::create_symlink("nowhere", box / "A12_Fixed.exe"); },
},
      {.name = "a read-only input gives a writable copy",
       .database = two_fixes,
       .report = two_report,
       .output = Expect::kBytes,
       .output_bytes = fixed,
       .setup =
           [](Sandbox& box) {
             fs::permissions(box / "A12.exe", fs::perms::owner_read | fs::perms::group_read);
           }},
      {.name = "a FIFO as input does not hang",
       .database = "[pipe]\nCount=1\n",
       .args = {"pipe"},
       .status = 2,
       .report = "Cannot Copy File.\n",
       .setup = [](Sandbox& box) { ::mkfifo((box / "pipe").c_str(), 0600); },
       .skip_under_wine = "a FIFO is a POSIX file type",
       .output_name = "pipe_Fixed"},
      {.name = "a UTF-8 file name",
       .database = Utf16Le("[\u00C4" "12]\nCount=1\n" + Entry(1, "FA:420", fa_old, "01")),
       .args = {"\xC3\x84" "12.exe"},
       .report = kHead + Heading(1) + "FA: 00000420H\nOverwrite 1 Bytes ();\n" +
                 Done("\xC3\x84" "12_Fixed.exe"),
       .output = Expect::kBytes,
       .output_bytes = Patched(img, 0x420, "\x01"),
       .output_name = "\xC3\x84" "12_Fixed.exe",
       .input_name = "\xC3\x84" "12.exe"},
      {.name = "a file name that is not UTF-8 is printed as its bytes",
       .database = two_fixes,
       .args = {"\xFF" "12.exe"},
       .status = 1,
       .report = "The File Not Exist: [\xFF" "12.exe]\n",
       .skip_under_wine = "Windows file names are UTF-16 and cannot hold such bytes",
       .output_name = "\xFF" "12_Fixed.exe"},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST_F(EndToEnd, DatabasePathTooLong) {
  // The executable lies so deep that "Kestrel.ini" beside it passes 259.
  fs::path deep;
  for (int i = 0; i < 5; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  Sandbox box(deep);
  box.Database("[A12]\nCount=1\n");
  WriteFile(box / "A12.exe", FixtureImage());
  const Result r = box.Run({"A12.exe"});
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.out.find("The Path Is Too Long: ["), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Kestrel.ini]\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(box / "A12_Fixed.exe"));
}

}  // namespace
}  // namespace kestrel
