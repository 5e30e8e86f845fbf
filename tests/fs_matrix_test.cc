// The file-system matrix: the _Fixed guarantees on the file systems BIOS
// updates are run from. Loop images of ext4, xfs, btrfs and a tmpfs, and
// FUSE mounts of exFAT (exfat-fuse), NTFS (ntfs-3g) and FAT32 (fusefat),
// each used as sticks are: mounted for its owner and used by that user, and
// mounted umask=0 (everyone may write, files shown as root's) and used by
// another user. Needs root; a file system whose driver or tools this
// machine lacks is skipped with its reason. Prints a table of every row.
//
// KESTREL_EXE names the executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_harness.h"
#include "publish/posix_temp_names.h"

extern char** environ;

namespace kestrel {
namespace {

// The other user: runs are made as this user, and its files are "another
// user's" for root.
constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;

// Large enough that a copy is still under way when the test acts on it.
constexpr size_t kLargeInput = size_t{200} << 20;

// --- Commands -----------------------------------------------------------

std::string Quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command quietly; true when it succeeded. Its output goes to
// `log`, shown when a mount fails.
bool Shell(const std::string& command, std::string* log = nullptr) {
  const std::string out = "/tmp/kestrel-matrix-" + std::to_string(::getpid()) + ".log";
  const int status = std::system((command + " >" + out + " 2>&1").c_str());
  if (log) *log = ReadFile(out);
  ::unlink(out.c_str());
  return status == 0;
}

bool HaveProgram(const std::string& name) {
  return Shell("command -v " + Quote(name));
}

// Whether the kernel has a file system, loading its module when needed.
bool KernelHas(const std::string& type) {
  auto listed = [&] {
    return ReadFile("/proc/filesystems").find("\t" + type + "\n") != std::string::npos;
  };
  return listed() || (Shell("modprobe " + type) && listed());
}

// --- File systems ---------------------------------------------------------

enum class Mode { kOwner, kShared };

struct Kind {
  const char* name;
  bool fuse;
  size_t image_mib;
  // What it needs: programs, and a kernel file system type ("" for none).
  std::vector<std::string> programs;
  std::string kernel_type;
};

const Kind kKinds[] = {
    {"ext4", false, 640, {"mkfs.ext4"}, "ext4"},
    {"xfs", false, 320, {"mkfs.xfs"}, "xfs"},
    {"btrfs", false, 128, {"mkfs.btrfs"}, "btrfs"},
    {"tmpfs", false, 64, {}, "tmpfs"},
    {"exfat", true, 640, {"mkfs.exfat", "mount.exfat-fuse", "losetup"}, "fuseblk"},
    {"ntfs", true, 64, {"mkfs.ntfs", "ntfs-3g", "losetup"}, "fuseblk"},
    {"fat32", true, 40, {"mkfs.vfat", "fusefat"}, "fuse"},
};

const Kind& KindNamed(const std::string& name) {
  for (const Kind& k : kKinds)
    if (name == k.name) return k;
  std::abort();
}

struct Mounted {
  fs::path dir;
  std::string skip;  // why it could not be mounted
  std::string loop;  // the loop device of a FUSE mount
};

// The mounts, made the first time a row asks for one and removed at the
// end, with the table of what each row found.
class Matrix : public ::testing::Environment {
 public:
  static Matrix& Get() { return *instance_; }
  Matrix() { instance_ = this; }

  void SetUp() override {
    char tmpl[] = "/tmp/kestrel-matrix-XXXXXX";
    work_ = ::mkdtemp(tmpl);
    ::chmod(work_.c_str(), 0755);
  }

  void TearDown() override {
    for (auto& [key, m] : mounts_) {
      if (!m.skip.empty()) continue;
      if (!Shell("umount " + Quote(m.dir)) && !Shell("umount -l " + Quote(m.dir)))
        std::printf("could not unmount %s\n", m.dir.c_str());
      if (!m.loop.empty()) Shell("losetup -d " + m.loop);
    }
    std::error_code ec;
    fs::remove_all(work_, ec);
    PrintTable();
  }

  // The mount of `kind` for `mode`: native file systems serve both modes
  // from one mount, FUSE ones are mounted once per mode.
  const Mounted& Mount(const Kind& kind, Mode mode) {
    const std::string key =
        std::string(kind.name) + (kind.fuse && mode == Mode::kShared ? "-umask0" : "");
    auto found = mounts_.find(key);
    if (found != mounts_.end()) return found->second;
    Mounted& m = mounts_[key];
    m.skip = Make(kind, mode, key, &m);
    return m;
  }

  void Record(const std::string& row, const std::string& target, const std::string& result) {
    if (std::find(rows_.begin(), rows_.end(), row) == rows_.end()) rows_.push_back(row);
    if (std::find(targets_.begin(), targets_.end(), target) == targets_.end())
      targets_.push_back(target);
    results_[row][target] = result;
  }

 private:
  std::string Make(const Kind& kind, Mode mode, const std::string& key, Mounted* m) {
    if (::geteuid() != 0) return "needs root (loop devices and mounts)";
    for (const std::string& program : kind.programs)
      if (!HaveProgram(program)) return program + " is not installed";
    if (!kind.kernel_type.empty() && !KernelHas(kind.kernel_type))
      return "the kernel has no " + kind.kernel_type;
    if (kind.fuse && !fs::exists("/dev/fuse")) return "no /dev/fuse";
    m->dir = work_ / key;
    fs::create_directories(m->dir);
    const std::string image = (work_ / (key + ".img")).string();
    const std::string size = std::to_string(kind.image_mib) + "M";
    const std::string name = kind.name;
    std::string log;
    auto failed = [&](const std::string& what) { return what + " failed: " + log; };
    if (name == "tmpfs") {
      if (!Shell("mount -t tmpfs -o size=" + size + ",mode=0755 kestrel-matrix " +
                 Quote(m->dir), &log))
        return failed("mount");
      return "";
    }
    if (!Shell("truncate -s " + size + " " + Quote(image), &log)) return failed("truncate");
    const std::string mkfs =
        name == "ext4"    ? "mkfs.ext4 -q -F "
        : name == "xfs"   ? "mkfs.xfs -q -f "
        : name == "btrfs" ? "mkfs.btrfs -q -f "
        : name == "exfat" ? "mkfs.exfat "
        : name == "ntfs"  ? "mkfs.ntfs -F -Q "
                          : "mkfs.vfat -F 32 ";
    if (!Shell(mkfs + Quote(image), &log)) return failed(mkfs);
    if (!kind.fuse) {
      if (!Shell("mount -o loop " + Quote(image) + " " + Quote(m->dir), &log))
        return failed("mount");
      ::chmod(m->dir.c_str(), 0755);
      return "";
    }
    // As a desktop mounts a stick for its user, or for everyone.
    const std::string who = mode == Mode::kOwner
                                ? "uid=" + std::to_string(kUser) + ",gid=" +
                                      std::to_string(kGroup)
                                : "umask=0";
    std::string source = image;
    if (name != "fat32") {
      if (!Shell("losetup -f --show " + Quote(image), &log)) return failed("losetup");
      m->loop = log.substr(0, log.find('\n'));
      source = m->loop;
    }
    const std::string mount =
        name == "exfat" ? "mount.exfat-fuse -o allow_other," + who + " "
        : name == "ntfs" ? "ntfs-3g -o allow_other," + who + " "
                         : "fusefat -o rw+,allow_other," + who + " ";
    if (!Shell(mount + Quote(source) + " " + Quote(m->dir), &log)) {
      if (!m->loop.empty()) Shell("losetup -d " + m->loop);
      m->loop.clear();
      return failed(mount);
    }
    return "";
  }

  // One line per file system and mount, one column per row.
  void PrintTable() const {
    std::printf("\nFile-system matrix: pass, FAIL, skip (reason below), - not run there\n");
    for (size_t i = 0; i < rows_.size(); ++i) std::printf("  %2zu %s\n", i + 1, rows_[i].c_str());
    std::printf("%-13s", "");
    for (size_t i = 0; i < rows_.size(); ++i) std::printf(" %5zu", i + 1);
    std::printf("\n");
    for (const std::string& t : targets_) {
      std::printf("%-13s", t.c_str());
      for (const std::string& row : rows_) {
        const auto& by_target = results_.at(row);
        const auto cell = by_target.find(t);
        const std::string text = cell == by_target.end() ? "-" : cell->second;
        std::printf(" %5s", text.substr(0, text.find(':')).c_str());
      }
      std::printf("\n");
    }
    // Skips and notes in full, once each.
    std::set<std::string> said;
    for (const auto& [row, by_target] : results_)
      for (const auto& [target, text] : by_target)
        if (text.find(':') != std::string::npos && said.insert(target + text).second) {
          std::printf("  %s, %s: %s\n", target.c_str(), row.c_str(), text.c_str());
        }
  }

  static Matrix* instance_;
  fs::path work_;
  std::map<std::string, Mounted> mounts_;
  std::vector<std::string> rows_, targets_;  // in the order they ran
  std::map<std::string, std::map<std::string, std::string>> results_;
};

Matrix* Matrix::instance_ = nullptr;

// --- One row on one file system --------------------------------------------

struct Target {
  const char* kind;
  Mode mode;
};

std::string TargetName(const Target& t) {
  return std::string(t.kind) + (t.mode == Mode::kOwner ? "_owner" : "_umask0");
}

std::string Entry(int n, const std::string& addr, const std::string& old_bytes,
                  const std::string& new_bytes) {
  const std::string k = std::to_string(n);
  return "Addr" + k + "=" + addr + "\nOld" + k + "=" + old_bytes + "\nNew" + k + "=" +
         new_bytes + "\nMemo" + k + "=\n";
}

const std::string kEarlier = "an earlier copy";

class Row : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    if (Env("KESTREL_EXE").empty()) GTEST_SKIP() << "KESTREL_EXE is not set";
    kind_ = &KindNamed(GetParam().kind);
    const Mounted& m = Matrix::Get().Mount(*kind_, GetParam().mode);
    if (!m.skip.empty()) GTEST_SKIP() << m.skip;
    // A directory of its own for each row, or the one the rows share.
    const std::string row = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = m.dir / (shared_dir_.empty() ? row.substr(0, row.find('/')) : shared_dir_);
    std::error_code ec;
    if (shared_dir_.empty()) fs::remove_all(dir_, ec);
    fs::create_directory(dir_, ec);
    if (!Native()) return;
    // The owner's own folder, or a folder of root's that everyone may
    // write in.
    if (GetParam().mode == Mode::kOwner) {
      ASSERT_EQ(::chown(dir_.c_str(), kUser, kGroup), 0);
    } else {
      ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    }
  }

  void TearDown() override {
    const std::string row = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string result = HasFailure() ? "FAIL" : IsSkipped() ? "skip" : "pass";
    if (IsSkipped()) {
      const auto* r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
      for (int i = 0; i < r->total_part_count(); ++i) {
        if (r->GetTestPartResult(i).skipped())
          result += std::string(": ") + r->GetTestPartResult(i).message();
      }
    } else if (!note_.empty()) {
      result += ": " + note_;
    }
    Matrix::Get().Record(row.substr(0, row.find('/')), TargetName(GetParam()), result);
  }

  bool Native() const { return !kind_->fuse; }
  bool OwnerMode() const { return GetParam().mode == Mode::kOwner; }

  // A file the test makes: in the owner's folder, the owner's.
  void Put(const fs::path& path, const std::string& bytes) {
    WriteFile(path, bytes);
    if (Native() && OwnerMode()) {
      ASSERT_EQ(::chown(path.c_str(), kUser, kGroup), 0);
    }
  }

  // The row's run, as the user the mode says (root when `as_root`).
  Result Run(Sandbox& box, const std::string& input, RunOptions options = {}) {
    options.as_nobody = !as_root_;
    return box.Run({(dir_ / input).string()}, options);
  }

  // The temporary files left in the row's folder.
  std::vector<std::string> Left() const { return TemporariesLeft(dir_); }

  const Kind* kind_ = nullptr;
  std::string shared_dir_;  // kept from row to row when set
  fs::path dir_;
  bool as_root_ = false;
  std::string note_;  // parts of the row that cannot exist here
};

// The fixture and its database: one VA entry.
const std::string& Image() {
  static const std::string image = FixtureImage();
  return image;
}
std::string Database(const std::string& section = "A12") {
  return "[" + section + "]\nCount=1\n" + Entry(1, "VA:00401010", Hex(Image(), 0x210, 2), "EB 0C");
}
std::string Fixed() { return Patched(Image(), 0x210, "\xEB\x0C"); }

// Whether the file at `path` holds `expected`, said briefly when not: the
// large rows' files are too big to print.
::testing::AssertionResult Holds(const fs::path& path, const std::string& expected) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec)))
    return ::testing::AssertionFailure() << path << " is no regular file";
  const std::string bytes = ReadFile(path);
  if (bytes == expected) return ::testing::AssertionSuccess();
  if (bytes.size() != expected.size())
    return ::testing::AssertionFailure() << path << " holds " << bytes.size()
                                         << " bytes, not " << expected.size();
  const auto differ = std::mismatch(bytes.begin(), bytes.end(), expected.begin());
  return ::testing::AssertionFailure() << path << " differs first at offset "
                                       << (differ.first - bytes.begin());
}

// What a run's ending leaves at the name, as the README's table says: the
// result after 0, what was there after 1, 2, 6, 101, and nothing after the
// rest.
void ExpectNameAfter(const Result& r, const fs::path& output,
                     const std::optional<std::string>& before, const std::string& result) {
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(output, ec));
  switch (r.status) {
    case 0:
      EXPECT_NE(r.out.find("The Fixed File is:\n"), std::string::npos) << r.out;
      EXPECT_TRUE(Holds(output, result));
      break;
    case 1: case 2: case 6: case 101:
      EXPECT_EQ(present, before.has_value());
      if (before) {
        EXPECT_EQ(ReadFile(output), *before);
      }
      break;
    default:
      EXPECT_FALSE(present) << "status " << r.status;
  }
}

TEST_P(Row, NewOutput) {
  Sandbox box;
  box.Database(Database());
  Put(dir_ / "A12.exe", Image());
  const Result r = Run(box, "A12.exe");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Holds(dir_ / "A12_Fixed.exe", Fixed()));
  EXPECT_TRUE(Holds(dir_ / "A12.exe", Image()));
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

TEST_P(Row, ReplacesAnEarlierCopy) {
  Sandbox box;
  box.Database(Database());
  Put(dir_ / "A12.exe", Image());
  Put(dir_ / "A12_Fixed.exe", kEarlier);
  const Result r = Run(box, "A12.exe");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Holds(dir_ / "A12_Fixed.exe", Fixed()));
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

TEST_P(Row, ReadOnlyInput) {
  Sandbox box;
  box.Database(Database());
  Put(dir_ / "A12.exe", Image());
  ::chmod((dir_ / "A12.exe").c_str(), 0444);
  const Result r = Run(box, "A12.exe");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Holds(dir_ / "A12_Fixed.exe", Fixed()));
  EXPECT_TRUE(Holds(dir_ / "A12.exe", Image()));
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

TEST_P(Row, FailedRunRemovesTheEarlierCopy) {
  Sandbox box;
  box.Database("[A12]\nCount=1\n" + Entry(1, "FA:420", "00", "01"));
  Put(dir_ / "A12.exe", Image());
  Put(dir_ / "A12_Fixed.exe", kEarlier);
  const Result r = Run(box, "A12.exe");
  EXPECT_EQ(r.status, 102) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "A12_Fixed.exe"));
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

// No room for the copy: the run fails before the name is touched, or, where
// a copy shares the input's blocks (btrfs, xfs), wherever its first write
// finds no room; what the name holds follows the status.
TEST_P(Row, FullFileSystem) {
  Sandbox box;
  box.Database("[A12]\nCount=1\n" + Entry(1, "FA:420", Hex(Image(), 0x420, 1), "01"));
  std::string input = Image();
  input.resize(4 << 20, '\x5A');
  Put(dir_ / "A12.exe", input);
  Put(dir_ / "A12_Fixed.exe", kEarlier);
  // Filled as root, past any blocks kept back for root, leaving less than
  // the input's size: allocated where the file system can, else written
  // until it is full (FUSE drivers, which may not even tell their room).
  const fs::path filler = dir_ / "filler";
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    struct statvfs v;
    const auto room = [&] { return ::fstatvfs(fd, &v) == 0 ? uint64_t{v.f_bfree} * v.f_frsize : 0; };
    if (::fallocate(fd, 0, 0, static_cast<off_t>(room())) != 0 || room() > (1 << 20)) {
      const std::string block(8 << 20, '\0');
      ::lseek(fd, 0, SEEK_END);
      while (::write(fd, block.data(), block.size()) > 0) {
      }
    }
    ::fsync(fd);
    ::close(fd);
    const auto size = fs::file_size(filler);
    fs::resize_file(filler, size > (1 << 20) ? size - (1 << 20) : 0);
  }
  const Result r = Run(box, "A12.exe");
  if (r.status == 0) note_ = "the copy shares the input's blocks";
  ExpectNameAfter(r, dir_ / "A12_Fixed.exe", kEarlier, Patched(input, 0x420, "\x01"));
  EXPECT_TRUE(Holds(dir_ / "A12.exe", input));
  EXPECT_EQ(Left(), std::vector<std::string>{});
  fs::remove(filler);
}

TEST_P(Row, NamesWithSpacesAndNonAscii) {
  std::string base = "BIOS \xC3\x84 12 \xC3\xA9";  // "BIOS Ä 12 é"
  {
    std::ofstream probe(dir_ / (base + ".exe"));
    if (!probe) {
      note_ = "the driver refuses non-ASCII names; spaces only";
      base = "BIOS A 12 e";
    }
  }
  Sandbox box;
  box.Database(Database(base));
  Put(dir_ / (base + ".exe"), Image());
  const Result r = Run(box, base + ".exe");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find((dir_ / (base + "_Fixed.exe")).string()), std::string::npos) << r.out;
  EXPECT_TRUE(Holds(dir_ / (base + "_Fixed.exe"), Fixed()));
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

// Starts the row's run without waiting for it; standard output is dropped.
pid_t Start(const Sandbox& box, const std::vector<std::string>& prefix,
            const std::vector<std::string>& args) {
  fs::permissions(box.root(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                      "--clear-groups"};
  command.insert(command.end(), prefix.begin(), prefix.end());
  for (const std::string& word : box.Command(args)) command.push_back(word);
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Whether `pid` is still running; it is left for Finish to collect.
bool Running(pid_t pid) {
  siginfo_t info = {};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

int Finish(pid_t pid) {
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
}

// Rows run on the owner's mounts only: the others add nothing but time.
class OwnerRow : public Row {};

// Runs at once on one input: each ends 0, and the name holds the complete
// result after every round.
TEST_P(OwnerRow, SimultaneousRuns) {
  constexpr int kRuns = 6, kRounds = 50;
  Sandbox box;
  box.Database(Database());
  Put(dir_ / "A12.exe", Image());
  int failed_runs = 0, rounds_without_result = 0;
  for (int round = 0; round < kRounds; ++round) {
    pid_t pids[kRuns];
    for (pid_t& pid : pids) {
      pid = Start(box, {}, {(dir_ / "A12.exe").string()});
      ASSERT_GT(pid, 0);
    }
    std::vector<int> statuses;
    for (pid_t pid : pids) statuses.push_back(Finish(pid));
    for (int s : statuses) failed_runs += s != 0;
    if (ReadFile(dir_ / "A12_Fixed.exe") != Fixed()) ++rounds_without_result;
  }
  EXPECT_EQ(failed_runs, 0) << "of " << kRuns * kRounds << " runs";
  EXPECT_EQ(rounds_without_result, 0) << "of " << kRounds << " rounds";
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

// The processes below `pid`.
std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> found, pending = {pid};
  while (!pending.empty()) {
    const pid_t p = pending.back();
    pending.pop_back();
    std::istringstream children(
        ReadFile("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children"));
    for (pid_t c; children >> c;) {
      found.push_back(c);
      pending.push_back(c);
    }
  }
  return found;
}

// One run's lock is held back two seconds after it made its copy, and a
// second run starts meanwhile: both end 0 with the result at the name.
TEST_P(Row, DelayedLock) {
  if (!HaveProgram("strace")) GTEST_SKIP() << "strace is not installed";
  Sandbox box;
  box.Database(Database());
  Put(dir_ / "A12.exe", Image());
  const pid_t first =
      Start(box,
            {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
             "inject=flock:delay_enter=2000000:when=1", "--"},
            {(dir_ / "A12.exe").string()});
  ASSERT_GT(first, 0);
  bool holds = false;
  while (!holds && Running(first)) {
    for (pid_t p : Descendants(first)) holds = holds || HoldsCopy(p);
    if (!holds) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(holds) << "the first run never made its copy";
  const pid_t second = Start(box, {}, {(dir_ / "A12.exe").string()});
  EXPECT_EQ(Finish(second), 0) << "the second run";
  EXPECT_EQ(Finish(first), 0) << "the first run, its lock delayed";
  EXPECT_TRUE(Holds(dir_ / "A12_Fixed.exe", Fixed()));
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

// A fresh name of Kestrel's own form for a hidden file in `dir`.
fs::path Hidden(const fs::path& dir) { return dir / posix::TemporaryName(); }

// A name of that form whose proof is wrong, as a person could type it.
fs::path Unproved(const fs::path& dir) {
  std::string name = posix::TemporaryName();
  char& proof = name[kTempPrefixLength + kTempRandomLength];
  proof = proof == 'a' ? 'b' : 'a';
  return dir / name;
}

// The sweep of abandoned hidden files, run by root in a sticky folder: it
// leaves another user's file, a second name of a file and a person's files
// named like its own alone, and removes an abandoned one of its own.
TEST_P(Row, SweepRemovesOnlyItsOwn) {
  as_root_ = true;
  ::chmod(dir_.c_str(), 01777);
  Sandbox box;
  box.Database(Database());
  WriteFile(dir_ / "A12.exe", Image());
  const fs::path others = Hidden(dir_), link = Hidden(dir_), keep = dir_ / "keep.bin",
                 abandoned = Hidden(dir_);
  const std::string others_text = "another user's";
  const std::string keep_text = "a file with two names";
  WriteFile(others, others_text);
  WriteFile(keep, keep_text);
  WriteFile(abandoned, "abandoned");
  // A person's files, named like Kestrel's or in its very form without the
  // proof.
  const std::vector<fs::path> persons = {dir_ / ".kestrel-backup", dir_ / ".kestrel-2024v1",
                                         Unproved(dir_)};
  for (const fs::path& p : persons) WriteFile(p, "a person's");
  // Owners exist where root's own file is root's and another's can be made.
  struct stat st, own;
  const bool owners = ::chown(others.c_str(), kUser, kGroup) == 0 &&
                      ::stat(others.c_str(), &st) == 0 && st.st_uid == kUser &&
                      ::stat(abandoned.c_str(), &own) == 0 && own.st_uid == 0;
  const bool links = ::link(keep.c_str(), link.c_str()) == 0;
  std::vector<std::string> absent;
  if (!owners) {
    absent.push_back("no file owners");
    fs::remove(others);
  }
  if (!links) absent.push_back("no hard links");
  for (size_t i = 0; i < absent.size(); ++i) note_ += (i ? ", " : "") + absent[i];
  const Result r = Run(box, "A12.exe");
  EXPECT_EQ(r.status, 0) << r.out;
  if (owners) {
    EXPECT_EQ(ReadFile(others), others_text);
  }
  if (links) {
    EXPECT_EQ(ReadFile(link), keep_text);
    EXPECT_EQ(ReadFile(keep), keep_text);
  }
  for (const fs::path& p : persons) EXPECT_EQ(ReadFile(p), "a person's") << p;
  EXPECT_FALSE(fs::exists(abandoned)) << "the abandoned file of this user stays";
}

// A reader polls _Fixed while runs replace it again and again, and after
// each run the name holds the complete result. What the reader may meet
// meanwhile is docs/reliability.md's table: on the kernel's own file systems the earlier
// file or the result, never nothing; the FUSE drivers replace a name by
// removing it first, so it may find nothing for a moment; and fusefat
// frees a replaced file's clusters while a reader still has it open, so a
// read at that moment can come back torn (plain `mv` does the same there).
// What the drivers do is noted, never taken for Kestrel's doing.
TEST_P(OwnerRow, ReplacedName) {
  constexpr int kRuns = 100;
  const std::string kind = kind_->name;
  const bool may_be_absent = kind_->fuse, reads_may_tear = kind == "fat32";
  Sandbox box;
  box.Database(Database());
  Put(dir_ / "A12.exe", Image());
  Put(dir_ / "A12_Fixed.exe", Fixed());
  const std::string fixed = Fixed();
  const fs::path output = dir_ / "A12_Fixed.exe";
  std::atomic<bool> done{false};
  std::atomic<int> run{0};
  std::vector<char> absent(kRuns, 0);
  int reads = 0, torn = 0;
  std::thread reader([&] {
    std::string bytes(fixed.size() + 1, '\0');
    while (!done) {
      const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) absent[static_cast<size_t>(run.load())] = 1;
        continue;
      }
      size_t have = 0;
      for (ssize_t n; (n = ::read(fd, bytes.data() + have, bytes.size() - have)) > 0;)
        have += static_cast<size_t>(n);
      ::close(fd);
      ++reads;
      if (std::string_view(bytes.data(), have) != fixed) ++torn;
    }
  });
  int failed_runs = 0, incomplete = 0;
  for (int i = 0; i < kRuns; ++i) {
    run = i;
    failed_runs += Run(box, "A12.exe").status != 0;
    incomplete += ReadFile(output) != fixed;
  }
  done = true;
  reader.join();
  const auto runs_absent = std::count(absent.begin(), absent.end(), 1);
  EXPECT_EQ(failed_runs, 0);
  EXPECT_EQ(incomplete, 0) << "of " << kRuns << " runs left the name without the result";
  EXPECT_GT(reads, 0);
  if (!may_be_absent) {
    EXPECT_EQ(runs_absent, 0) << "of " << kRuns << " runs";
  }
  if (!reads_may_tear) {
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  }
  if (may_be_absent) {
    note_ = "absent during " + std::to_string(runs_absent) + " of " + std::to_string(kRuns) +
            " runs; " + std::to_string(torn) + " of " + std::to_string(reads) + " reads torn";
  }
}

// --- The large-copy rows, on a file system with unnamed files and one
// without -------------------------------------------------------------------

// The rows share one large input per file system, written once: the row
// that rewrites it has it written afresh for any row after it.
class LargeRow : public Row {
 protected:
  void SetUp() override {
    shared_dir_ = "large";
    Row::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    static const std::string input = [] {
      std::string bytes = Image();
      bytes.resize(kLargeInput);
      // Every mebibyte its own bytes, so that a copy mixing two versions
      // cannot pass for either.
      for (size_t at = Image().size(); at < bytes.size(); ++at)
        bytes[at] = static_cast<char>((at * 13 + (at >> 20) * 7) & 0xFF);
      return bytes;
    }();
    input_ = &input;
    if (!Written().count(dir_)) {
      Put(dir_ / "A12.exe", input);
      Written().insert(dir_);
    }
    box_.Database("[A12]\nCount=1\n" + Entry(1, "FA:420", Hex(input, 0x420, 1), "01"));
  }

  static std::set<fs::path>& Written() {
    static std::set<fs::path> written;
    return written;
  }

  const std::string* input_ = nullptr;
  Sandbox box_;
};

TEST_P(LargeRow, KilledThenRunAgain) {
  Put(dir_ / "A12_Fixed.exe", kEarlier);
  const Result killed = Run(box_, "A12.exe", {.input = std::nullopt, .signal_while_copying = SIGKILL});
  EXPECT_EQ(killed.signal, SIGKILL) << "status " << killed.status;
  EXPECT_TRUE(Holds(dir_ / "A12_Fixed.exe", kEarlier));
  const Result next = Run(box_, "A12.exe");
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_TRUE(Holds(dir_ / "A12_Fixed.exe", Patched(*input_, 0x420, "\x01")));
  EXPECT_EQ(Left(), std::vector<std::string>{}) << "the next run removes what was left";
}

TEST_P(LargeRow, TerminatingSignals) {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                SIGUSR1, SIGUSR2, SIGPWR}) {
    SCOPED_TRACE(strsignal(s));
    Put(dir_ / "A12_Fixed.exe", kEarlier);
    const Result r = Run(box_, "A12.exe", {.input = std::nullopt, .signal_while_copying = s});
    EXPECT_EQ(r.signal, s) << "status " << r.status;
    EXPECT_TRUE(Holds(dir_ / "A12_Fixed.exe", kEarlier));
    EXPECT_EQ(Left(), std::vector<std::string>{});
  }
}

// The copy's descriptor in process `pid`, as a path the test can stat.
std::optional<fs::path> CopyOf(pid_t pid) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.find("/.kestrel-") != std::string::npos ||
        target.find(" (deleted)") != std::string::npos)
      return fd.path();
  }
  return std::nullopt;
}

// Once part of the input is copied, its first and last mebibyte are
// rewritten with other bytes of the same size and its times put back.
TEST_P(LargeRow, SameSizeRewriteDuringTheCopy) {
  Put(dir_ / "A12_Fixed.exe", kEarlier);
  const fs::path input = dir_ / "A12.exe";
  struct stat before;
  ASSERT_EQ(::stat(input.c_str(), &before), 0);
  bool rewritten = false;
  auto rewrite = [&](pid_t pid) {
    // Until the copy is part-way, or the run no longer holds one.
    for (;;) {
      const auto copy = CopyOf(pid);
      struct stat st;
      if (!copy) return;
      if (::stat(copy->c_str(), &st) == 0 && st.st_size >= (16 << 20) &&
          static_cast<size_t>(st.st_size) < kLargeInput)
        break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const int fd = ::open(input.c_str(), O_WRONLY);
    const std::string other(1 << 20, '\xA5');
    rewritten = fd >= 0 && ::pwrite(fd, other.data(), other.size(), 1 << 20) > 0 &&
                ::pwrite(fd, other.data(), other.size(),
                         static_cast<off_t>(kLargeInput - other.size())) > 0;
    ::close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, input.c_str(), times, 0);
  };
  const Result r = Run(box_, "A12.exe", {.input = std::nullopt, .while_copying = rewrite});
  Written().erase(dir_);
  ASSERT_TRUE(rewritten) << "the copy was not caught part-way";
  struct stat after;
  ASSERT_EQ(::stat(input.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(Holds(dir_ / "A12_Fixed.exe", kEarlier));
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

std::vector<Target> Targets(std::initializer_list<const char*> kinds,
                            std::initializer_list<Mode> modes) {
  std::vector<Target> targets;
  for (const char* k : kinds)
    for (Mode m : modes) targets.push_back({k, m});
  return targets;
}

std::string ParamName(const ::testing::TestParamInfo<Target>& info) {
  return TargetName(info.param);
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, Row,
    ::testing::ValuesIn(Targets({"ext4", "xfs", "btrfs", "tmpfs", "exfat", "ntfs", "fat32"},
                                {Mode::kOwner, Mode::kShared})),
    ParamName);
INSTANTIATE_TEST_SUITE_P(
    FileSystems, OwnerRow,
    ::testing::ValuesIn(Targets({"ext4", "xfs", "btrfs", "tmpfs", "exfat", "ntfs", "fat32"},
                                {Mode::kOwner})),
    ParamName);
INSTANTIATE_TEST_SUITE_P(FileSystems, LargeRow,
                         ::testing::ValuesIn(Targets({"ext4", "exfat"}, {Mode::kOwner})),
                         ParamName);

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kestrel::Matrix);
  return RUN_ALL_TESTS();
}
