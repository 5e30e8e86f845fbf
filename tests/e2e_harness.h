// The scratch directory and process runner of the end-to-end tests: a
// copy of the built executable (and others beside it) with its own
// Kestrel.ini, run with a chosen standard input, resource limits, faults and
// signals, and the fixture image the tables patch.
//
// KESTREL_EXE names the executable; KESTREL_RUNNER, when set, is a program
// that runs it (wine for the Windows build). KESTREL_WRAPPER, when set, is a
// command line put in front of a Linux run (valgrind). KESTREL_FAULT_SHIM
// names the preload library that makes file-system faults happen.
#ifndef KESTREL_TESTS_E2E_HARNESS_H_
#define KESTREL_TESTS_E2E_HARNESS_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "pe_builder.h"

namespace fs = std::filesystem;

namespace kestrel {

// Processor time any one run may use; no run of the tables comes near it.
inline constexpr rlim_t kRunCpuSeconds = 120;

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline bool UnderWine() { return !Env("KESTREL_RUNNER").empty(); }

// An absolute path as the program under test prints it: under Wine a
// Windows path on drive Z:, which maps the Linux root.
inline std::string AsPrinted(const fs::path& path) {
  if (!UnderWine()) return path.string();
  std::string windows = "Z:" + fs::absolute(path).string();
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

// A message that ends with the system's reason: `said` is `before`, ": ",
// the reason and a line break. On Linux the reason is strerror's `posix`;
// Windows words it otherwise (and Wine otherwise again), so there any
// reason will do, but one there must be.
inline bool EndsWithReason(const std::string& said, const std::string& before,
                           const std::string& posix) {
  if (!UnderWine()) return said == before + ": " + posix + "\n";
  return said.size() > before.size() + 3 && said.starts_with(before + ": ") &&
         said.ends_with("\n") && said.find('\n') == said.size() - 1;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

struct Result {
  int status = -1;  // 1000 when a signal ended the run
  int signal = 0;   // the signal that ended it
  std::string out;
  std::string err;  // standard error
};

struct RunOptions {
  std::optional<std::string> input;  // standard input; /dev/null when unset
  rlim_t fsize = RLIM_INFINITY;
  rlim_t address_space = RLIM_INFINITY;  // bytes
  const char* fault = nullptr;  // a fault of the preload library
  bool as_nobody = false;  // run as uid/gid 65534 with no groups
  bool closed_stdout = false;  // start with standard output closed
  bool full_stdout = false;  // standard output is /dev/full
  int signal_while_copying = 0;  // sent once the run holds its copy open
  std::vector<std::string> prefix = {};  // put before the program (strace)
  // Called once with the run's process id when it holds its copy open.
  std::function<void(pid_t)> while_copying = nullptr;
};

// Whether process `pid` holds a copy open: an unnamed file, or one under a
// temporary name. With `written`, only once the copy is under way: a hidden
// file has grown past the mark its first 16 bytes carry from the start (a
// run killed before then leaves it empty, as docs/reliability.md says).
inline bool HoldsCopy(pid_t pid, bool written = false) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.find("/#") != std::string::npos &&
        target.find(" (deleted)") != std::string::npos) {
      return true;
    }
    if (target.find("/.kestrel-") != std::string::npos) {
      struct stat st;
      return !written || (::stat(fd.path().c_str(), &st) == 0 && st.st_size > 16);
    }
  }
  return false;
}

// The temporary files a run left in `dir`: they are hidden ".kestrel-" names.
inline std::vector<std::string> TemporariesLeft(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".kestrel-", 0) == 0) left.push_back(name);
  }
  return left;
}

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
  // Copies the executable named by the variable `env` beside the first
  // one, sharing its Kestrel.ini; returns where it is.
  fs::path AddProgram(const char* env) const {
    const fs::path program = Env(env);
    const fs::path copy = exe_dir_ / program.filename();
    fs::copy_file(program, copy);
    return copy;
  }

  // The command line of a run: the program, through Wine or the wrapper.
  std::vector<std::string> Command(const std::vector<std::string>& args) const {
    return Command(exe_, args);
  }
  std::vector<std::string> Command(const fs::path& exe,
                                   const std::vector<std::string>& args) const {
    std::vector<std::string> argv;
    if (UnderWine()) {
      argv.push_back(Env("KESTREL_RUNNER"));
    } else {
      std::istringstream words(Env("KESTREL_WRAPPER"));
      for (std::string w; words >> w;) argv.push_back(w);
    }
    argv.push_back(exe.string());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  Result Run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
    return RunProgram(exe_, args, options);
  }

  Result RunProgram(const fs::path& exe, const std::vector<std::string>& args,
                    const RunOptions& options = {}) const {
    const std::optional<std::string>& input = options.input;
    std::vector<std::string> argv;
    if (options.as_nobody) {
      // Everything the run needs must be reachable by that user.
      for (fs::path p = exe_dir_; p.string().size() >= root_.string().size();
           p = p.parent_path()) {
        fs::permissions(p, fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
      }
      argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    argv.insert(argv.end(), options.prefix.begin(), options.prefix.end());
    const std::vector<std::string> command = Command(exe, args);
    argv.insert(argv.end(), command.begin(), command.end());

    const fs::path in_file = root_ / ".stdin";
    WriteFile(in_file, input.value_or(""));
    int out_pipe[2];
    if (::pipe(out_pipe) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out_pipe[0]);
      ::dup2(out_pipe[1], 1);
      ::close(out_pipe[1]);
      const int in = ::open(input ? in_file.c_str() : "/dev/null", O_RDONLY);
      ::dup2(in, 0);
      if (::chdir(root_.c_str()) != 0) _exit(120);
      const int err = ::open((root_ / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      ::close(err);
      if (options.closed_stdout) ::close(1);
      if (options.full_stdout) ::dup2(::open("/dev/full", O_WRONLY), 1);
      if (options.address_space != RLIM_INFINITY) {
        const struct rlimit limit = {options.address_space, options.address_space};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      // A run that spins is stopped by the work it did, not by the clock: a
      // busy machine slows a run down but adds nothing to its processor time.
      const struct rlimit cpu = {kRunCpuSeconds, kRunCpuSeconds + 1};
      ::setrlimit(RLIMIT_CPU, &cpu);
      // A signal that dumps core leaves no core file among the test's files.
      const struct rlimit no_core = {0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      if (options.fsize != RLIM_INFINITY) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {options.fsize, options.fsize};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (options.fault) {
        ::setenv("LD_PRELOAD", Env("KESTREL_FAULT_SHIM").c_str(), 1);
        ::setenv("KESTREL_FAULT", options.fault, 1);
      }
      // The preloaded shim comes before the sanitizer's runtime, and the
      // leak checker cannot work under a tracer and fails the run.
      std::string asan;
      if (options.fault) asan += "verify_asan_link_order=0:";
      if (!options.prefix.empty()) asan += "detect_leaks=0:";
      if (!asan.empty()) ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execvp(raw[0], raw.data());
      _exit(127);
    }
    ::close(out_pipe[1]);
    Result result;
    // The run ends when the process does: helpers that Wine starts may keep
    // the pipe open long after.
    char buffer[4096];
    int wstatus = 0;
    bool exited = false;
    bool signalled = options.signal_while_copying == 0 && !options.while_copying;
    for (;;) {
      if (!signalled && HoldsCopy(pid, /*written=*/true)) {
        if (options.signal_while_copying) ::kill(pid, options.signal_while_copying);
        if (options.while_copying) options.while_copying(pid);
        signalled = true;
      }
      struct pollfd p = {out_pipe[0], POLLIN, 0};
      if (::poll(&p, 1, exited ? 0 : signalled ? 50 : 1) > 0) {
        const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.out.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (exited) break;
      exited = ::waitpid(pid, &wstatus, WNOHANG) == pid;
    }
    ::close(out_pipe[0]);
    if (!exited) ::waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    if (result.signal == SIGXCPU && options.signal_while_copying != SIGXCPU)
      ADD_FAILURE() << "the run used up " << kRunCpuSeconds << " s of processor time";
    result.err = ReadFile(root_ / ".stderr");
    // Windows console programs may end lines with CRLF.
    std::string clean;
    for (size_t i = 0; i < result.out.size(); ++i)
      if (result.out[i] != '\r' || i + 1 == result.out.size() || result.out[i + 1] != '\n')
        clean.push_back(result.out[i]);
    result.out = clean;
    return result;
  }

 private:
  fs::path root_, exe_dir_, exe_;
};

// The exit statuses a document lists: the numbers opening the lines that
// start with `prefix` (then any spaces), from the line starting with `from`
// to the next one starting with `until` (or the end).
inline std::vector<int> ListedStatuses(const std::string& text, const std::string& from,
                                const char* until, const std::string& prefix) {
  std::vector<int> statuses;
  std::istringstream lines(text);
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inside) {
      inside = line.rfind(from, 0) == 0;
      continue;
    }
    if (until && line.rfind(until, 0) == 0) break;
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t at = line.find_first_not_of(' ', prefix.size());
    if (at == std::string::npos) continue;
    const size_t end = line.find_first_not_of("0123456789", at);
    if (end == at || (end != std::string::npos && line[end] != ' ')) continue;
    statuses.push_back(std::stoi(line.substr(at, end - at)));
  }
  return statuses;
}

// The command-line convention a helper program (kestrel-check,
// kestrel-diff) shares with GNU programs, through the real program: help
// and version on standard output, a wrong line in one line and a pointer to
// --help on standard error with status 4; and the exit statuses its usage
// lists are those its manual page and README.md's paragraph (the one
// starting with `readme_from`) list.
inline void ExpectGnuCommandLine(Sandbox& box, const fs::path& program, const std::string& name,
                                 const std::string& readme_from) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out_starts, err;
  };
  const std::string tell = "Try '" + name + " --help' for more information.\n";
  std::vector<Row> rows = {
      {{"--help"}, 0, "Usage: " + name + " ", ""},
      {{"-h", "x"}, 0, "Usage: " + name + " ", ""},
      {{"--version"}, 0, name + " " KESTREL_VERSION "\n", ""},
      {{"--frob"}, 4, "", name + ": unrecognized option '--frob'\n" + tell},
      {{"--json=1", "--frob"}, 4, "", name + ": unrecognized option '--json=1'\n" + tell},
      {{"x", "--db"}, 4, "", name + ": option '--db' requires an argument\n" + tell},
      {{"-q"}, 4, "", name + ": invalid option -- 'q'\n" + tell},
  };
  if (name == "kestrel-check") rows[4].err = name + ": option '--json' doesn't allow an argument\n" + tell;
  if (UnderWine()) {
    rows.push_back({{"/?"}, 0, "Usage: " + name + " ", ""});
    rows.push_back({{"-?"}, 0, "Usage: " + name + " ", ""});
  }
  std::string usage;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    const Result r = box.RunProgram(program, row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out.rfind(row.out_starts, 0), 0u) << r.out;
    if (row.out_starts.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, row.err);
    if (row.args[0] == "--help") usage = r.out;
  }
  const std::vector<int> statuses = ListedStatuses(usage, "Exit status:", nullptr, " ");
  EXPECT_GE(statuses.size(), 4u) << usage;
  const fs::path source = KESTREL_SOURCE_DIR;
  EXPECT_EQ(ListedStatuses(ReadFile(source / "docs" / (name + ".1")), ".SH EXIT STATUS", ".SH",
                           ".B "),
            statuses);
  const std::string readme = ReadFile(source / "README.md");
  const size_t paragraph = readme.find(readme_from);
  ASSERT_NE(paragraph, std::string::npos);
  const size_t from = readme.find("Exit status ", paragraph);
  const std::string sentence = readme.substr(from, readme.find(". ", from) - from);
  std::vector<int> in_readme;
  static const std::regex number(R"((\d+): )");
  for (std::sregex_iterator it(sentence.begin(), sentence.end(), number), end; it != end; ++it)
    in_readme.push_back(std::stoi((*it)[1]));
  EXPECT_EQ(in_readme, statuses) << sentence;
}
// The fixture: a PE32 image with two sections, filled with a byte pattern
// so that every offset has its own content.
//   .text  VA 0x401000..0x4011FF  at file offset 0x200
//   .data  VA 0x402000..0x4021FF  at file offset 0x400
inline std::string FixtureImage() {
  std::string image =
      testing::BuildPe(0x400000, {{0x200, 0x1000, 0x200, 0x200, ".text"},
                                  {0x200, 0x2000, 0x200, 0x400, ".data"}});
  const size_t headers = image.size();
  image.resize(0x600);
  for (size_t i = headers; i < image.size(); ++i)
    image[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return image;
}

// The SHA-256 of `bytes` in upper case, from coreutils' sha256sum: an
// implementation the programs under test do not share.
inline std::string Sha256Sum(const std::string& bytes) {
  char name[] = "/tmp/kestrel-sha256-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return "";
  ::close(fd);
  WriteFile(name, bytes);
  std::string digest;
  if (FILE* p = ::popen((std::string("sha256sum ") + name).c_str(), "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, p)) digest.assign(line, std::min<size_t>(64, std::strlen(line)));
    ::pclose(p);
  }
  ::unlink(name);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digest.size() == 64 ? digest : "";
}

// The bytes at `offset` of the fixture, as a byte list.
inline std::string Hex(const std::string& bytes, size_t offset, size_t count) {
  std::string text;
  char b[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X",
                  static_cast<unsigned char>(bytes[offset + i]));
    text += b;
  }
  return text;
}

inline std::string Patched(std::string image, size_t offset, const std::string& bytes) {
  if (image.size() < offset + bytes.size()) image.resize(offset + bytes.size());
  image.replace(offset, bytes.size(), bytes);
  return image;
}

}  // namespace kestrel

#endif  // KESTREL_TESTS_E2E_HARNESS_H_
