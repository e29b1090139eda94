// The built launcher against settings files and surroundings that are broken
// or made to hurt: every case ends soon, in bounded memory, with a true status.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/sandbox.h"

namespace {

// Linux passes no program argument longer than 131,072 bytes with its NUL.
constexpr size_t kLongestArgument = 131071;

// Room for the launcher's data and heap: twice what a short init.ini needs,
// half what three values of the longest length need while Java's command is
// composed, and nothing like what reading a hostile file whole would take.
constexpr rlim_t kDataLimit = 1 << 20;

constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;  // maps far more memory than any such limit
#else
    false;
#endif

// The failure line of a whole, well-shaped report after exit status 217.
std::string ReportedFailure(const RunResult& result) {
  EXPECT_TRUE(ExitedWith(result, 217)) << "wait status " << result.wait_status;
  EXPECT_EQ(result.out, "");
  return FailureLineOf(result.err).value_or("not a failure report: " + result.err.substr(0, 300));
}

std::string LineTooLong(int line) {
  return "ELaunchRefused: Line " + std::to_string(line) + " of \"init.ini\" is longer than 131071 bytes";
}

void LimitData() {
  const rlimit limit{kDataLimit, kDataLimit};
  if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(125);
}

// Names each instance of a table after its case.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

class HostileSettingsTest : public testing::Test {
 protected:
  RunOptions Options(std::function<void()> prepare = nullptr) const {
    RunOptions options;
    options.cwd = sandbox_.Path("app");
    options.environment = sandbox_.BaseEnvironment();
    options.prepare = std::move(prepare);
    return options;
  }

  // Java where line 1 "<root>/jdk" points, and on PATH.
  void InstallJavas() const {
    sandbox_.InstallJava("jdk/bin/java");
    sandbox_.InstallJava("path-bin/java");
  }

  Sandbox sandbox_;
  const std::string launcher_ = sandbox_.InstallLauncher("app/launcher");
};

// Settings files that could only cost time and memory are refused at the bound.
struct HugeCase {
  const char* name;
  std::function<void(const Sandbox&)> make_init_ini;
  int refused_line;
  friend void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.name; }
};

class HugeSettingsTest : public HostileSettingsTest, public testing::WithParamInterface<HugeCase> {};

TEST_P(HugeSettingsTest, IsRefusedAtTheLongestArgumentInLittleMemory) {
  InstallJavas();
  GetParam().make_init_ini(sandbox_);
  const bool can_limit = !kAddressSanitizer && !LauncherUnderEmulator();

  const RunResult result = RunProgram(launcher_, Options(can_limit ? LimitData : nullptr));

  EXPECT_EQ(ReportedFailure(result), LineTooLong(GetParam().refused_line));
  EXPECT_FALSE(sandbox_.JavaStarted());
}

void WriteLongFile(const std::string& path, const std::string& head, size_t filler_bytes) {
  std::ofstream file(path, std::ios::binary);
  file << head;
  const std::string block(1 << 20, 'x');
  for (size_t left = filler_bytes; left > 0; left -= std::min(left, block.size())) {
    file.write(block.data(), static_cast<std::streamsize>(std::min(left, block.size())));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HugeSettingsTest,
    testing::Values(
        HugeCase{"DevZero", [](const Sandbox& s) { ASSERT_EQ(symlink("/dev/zero", s.Path("app/init.ini").c_str()), 0); },
                 1},
        HugeCase{"SparseGibibyte",
                 [](const Sandbox& s) {
                   s.WriteFile("app/init.ini", "");
                   ASSERT_EQ(truncate(s.Path("app/init.ini").c_str(), off_t{1} << 30), 0);
                 },
                 1},
        HugeCase{"HundredMegabyteSecondLine",
                 [](const Sandbox& s) { WriteLongFile(s.Path("app/init.ini"), s.Path("jdk") + "\n", 100'000'000); }, 2}),
    CaseName<HugeCase>);

// Either side of the bound: the longest value that can be passed is passed whole.
struct BoundaryCase {
  const char* name;
  int line;
  size_t length;
  bool passed;
  friend void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }
};

class BoundaryTest : public HostileSettingsTest, public testing::WithParamInterface<BoundaryCase> {};

TEST_P(BoundaryTest, TheLongestPassableValueReachesJava) {
  const BoundaryCase& c = GetParam();
  InstallJavas();
  std::string lines[3] = {sandbox_.Path("jdk"), "fx", "app.Main"};
  const std::string value(c.length, c.line == 2 ? 'f' : 'M');
  lines[c.line - 1] = value;
  sandbox_.WriteFile("app/init.ini", lines[0] + "\n" + lines[1] + "\n" + lines[2]);

  const RunResult result = RunProgram(launcher_, Options());

  if (!c.passed) {
    EXPECT_EQ(ReportedFailure(result), LineTooLong(c.line));
    EXPECT_FALSE(sandbox_.JavaStarted());
    return;
  }
  EXPECT_TRUE(ExitedWith(result, 0)) << result.err.substr(0, 300);
  const std::vector<std::string> argv = sandbox_.RecordedList("argv");
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_EQ(c.line == 2 ? argv[2] : argv[7], c.line == 2 ? value + "/lib" : value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundaryTest,
    testing::Values(BoundaryCase{"ClassOfTheLongestArgument", 3, kLongestArgument, true},
                    BoundaryCase{"ClassOneByteLonger", 3, kLongestArgument + 1, false},
                    // "/lib" is added: the longest directory that can be passed.
                    BoundaryCase{"JavaFxDirPassable", 2, kLongestArgument - 4, true},
                    BoundaryCase{"JavaFxDirOneByteTooLong", 2, kLongestArgument + 1, false},
                    BoundaryCase{"JavaHomeOneByteTooLong", 1, kLongestArgument + 1, false}),
    CaseName<BoundaryCase>);

// With the bound in place a long line no longer exhausts memory; memory that
// runs out while values of a passable length are composed is still reported.
TEST_F(HostileSettingsTest, RunningOutOfMemoryIsReported) {
  if (kAddressSanitizer || LauncherUnderEmulator()) GTEST_SKIP() << "the data limit cannot apply";
  InstallJavas();
  const std::string longest(kLongestArgument, 'x');
  sandbox_.WriteFile("app/init.ini", longest + "\n" + longest + "\n" + longest);

  const RunResult result = RunProgram(launcher_, Options(LimitData));

  EXPECT_EQ(ReportedFailure(result), "EOutOfMemory: Out of memory");
  EXPECT_FALSE(sandbox_.JavaStarted());
}

// A FIFO as init.ini: without a writer it reads as empty; a writer that stalls
// makes the read that would block fail, which keeps the whole lines read before.
TEST_F(HostileSettingsTest, FifoWithoutWriterReadsAsEmpty) {
  InstallJavas();
  ASSERT_EQ(mkfifo(sandbox_.Path("app/init.ini").c_str(), 0644), 0);

  const RunResult result = RunProgram(launcher_, Options());

  EXPECT_TRUE(ExitedWith(result, 0)) << result.err;
  const std::vector<std::string> argv = sandbox_.RecordedList("argv");
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(argv[0], "java");
  EXPECT_EQ(argv[2], "/lib");
}

TEST_F(HostileSettingsTest, FifoWhoseWriterStallsKeepsTheWholeLines) {
  InstallJavas();
  const std::string fifo = sandbox_.Path("app/init.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // stays open while the launcher runs
  ASSERT_GE(writer, 0);
  const std::string written = sandbox_.Path("jdk") + "\nfx-cut-short";
  ASSERT_EQ(write(writer, written.data(), written.size()), static_cast<ssize_t>(written.size()));

  const RunResult result = RunProgram(launcher_, Options());
  close(writer);

  EXPECT_TRUE(ExitedWith(result, 0)) << result.err;
  const std::vector<std::string> argv = sandbox_.RecordedList("argv");
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(argv[0], sandbox_.Path("jdk/bin/java"));
  EXPECT_EQ(argv[2], "/lib");
}

// Runs the rest of the start in a new session without a controlling terminal.
// The sandbox's child leads its own process group and so cannot start a
// session itself: a child of it does, and it passes that child's end on.
void StartInNewSession() {
  const pid_t child = fork();
  if (child < 0) _exit(125);
  if (child == 0) {
    alarm(20);  // outside the sandbox's process group, so it needs a deadline of its own
    if (setsid() < 0) _exit(125);
    return;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// A terminal as init.ini is read like a file, without becoming the controlling
// terminal of the launcher (a session leader here) and through it of Java.
TEST_F(HostileSettingsTest, TerminalIsReadWithoutBecomingTheControllingTerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  ASSERT_EQ(symlink(ptsname(master), sandbox_.Path("app/init.ini").c_str()), 0);
  sandbox_.MakeDirs("jdk/bin");
  // Java records whether it has a controlling terminal.
  sandbox_.WriteFile("jdk/bin/java",
                     "#!/bin/sh\nif (: </dev/tty) 2>/dev/null; then echo yes; else echo no; fi >\"$FAKE_JAVA_RECORD/ctty\"\n",
                     0755);
  const std::string typed = sandbox_.Path("jdk") + "\nfx\napp.Main\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

  const RunResult result = RunProgram(launcher_, Options(StartInNewSession));
  close(master);

  EXPECT_TRUE(ExitedWith(result, 0)) << result.err;
  EXPECT_EQ(sandbox_.Recorded("ctty"), "no\n");
}

// The report gets out as far as the stream lets it, and the status is 217
// whatever happens to standard error. Java cannot be found: PATH is empty.
struct StreamCase {
  const char* name;
  std::function<void(const Sandbox&)> redirect_standard_error;  // in the child
  size_t expected_bytes_in_file;                                // in app/stderr
  friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

class ReportStreamTest : public HostileSettingsTest, public testing::WithParamInterface<StreamCase> {};

TEST_P(ReportStreamTest, EndsWith217) {
  const StreamCase& c = GetParam();
  RunOptions options = Options([&c, this] { c.redirect_standard_error(sandbox_); });
  options.environment = {"PATH="};

  const RunResult result = RunProgram(launcher_, options);

  EXPECT_TRUE(ExitedWith(result, 217)) << "wait status " << result.wait_status;
  std::ifstream file(sandbox_.Path("app/stderr"), std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, std::string("An unhandled exception occurred at $").substr(0, c.expected_bytes_in_file));
}

void StandardErrorTo(int fd) {
  if (dup2(fd, STDERR_FILENO) < 0) _exit(125);
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportStreamTest,
    testing::Values(StreamCase{"ReaderHasGone",
                               [](const Sandbox&) {
                                 int fds[2];
                                 if (pipe(fds) != 0) _exit(125);
                                 close(fds[0]);
                                 StandardErrorTo(fds[1]);
                               },
                               0},
                    StreamCase{"PastTheFileSizeLimit",
                               [](const Sandbox& s) {
                                 StandardErrorTo(open(s.Path("app/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
                                 const rlimit limit{10, 10};
                                 if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
                               },
                               10}),
    CaseName<StreamCase>);

// The state letter of a process in /proc, once it runs `comm`; '?' before.
char StateOf(pid_t pid, const std::string& comm) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  const size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || stat.find("(" + comm + ")") == std::string::npos) return '?';
  return stat.size() > close_paren + 2 ? stat[close_paren + 2] : '?';
}

// A full non-blocking standard error: the report waits for the reader and comes whole.
TEST_F(HostileSettingsTest, ReportWaitsForAFullNonBlockingStandardError) {
  if (LauncherUnderEmulator()) GTEST_SKIP() << "the process watched would be the emulator";
  // A FIFO, because the child starts with the standard streams alone.
  const std::string fifo = sandbox_.Path("stderr");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GE(filler, 0);
  size_t filled = 0;
  for (char block[4096] = {}; write(filler, block, sizeof block) > 0;) filled += sizeof block;
  ASSERT_EQ(errno, EAGAIN);
  close(filler);  // what it wrote stays while the reader is open
  RunOptions options = Options([&fifo] { StandardErrorTo(open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); });
  options.environment = {"PATH="};

  RunningProgram running(launcher_, options);
  // Drain only once the launcher sleeps on the full stream.
  char state = '?';
  for (int i = 0; i < 1000 && state != 'S' && state != 'Z'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = StateOf(running.Pid(), "launcher");
  }
  ASSERT_EQ(state, 'S') << "the launcher did not wait for the stream";
  std::string drained;
  pollfd readable{reader, POLLIN, 0};
  char buffer[65536];
  while (poll(&readable, 1, 10000) > 0) {
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n <= 0) break;
    drained.append(buffer, static_cast<size_t>(n));
  }
  close(reader);
  RunResult result = running.Finish();

  ASSERT_GE(drained.size(), filled);
  result.err = drained.substr(filled);
  EXPECT_EQ(ReportedFailure(result), "EProcess: Executable not found: \"java\"");
}

// A copy installed set-user-ID, set-group-ID or with file capabilities,
// started by another user, would lend its owner's rights (or the capability)
// to whatever that user's init.ini names.
struct PrivilegeCase {
  const char* name;
  uid_t owner;
  gid_t group;
  mode_t mode;
  std::uint64_t file_capabilities = 0;  // permitted and effective
  friend void PrintTo(const PrivilegeCase& c, std::ostream* os) { *os << c.name; }
};

// What setcap(8) writes: the capabilities in the file's security.capability
// attribute. Empty on success, else why the file system would not take them.
std::string GiveFileCapabilities(const std::string& path, std::uint64_t capabilities) {
  vfs_cap_data data{};
  data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  data.data[0].permitted = static_cast<std::uint32_t>(capabilities);
  data.data[1].permitted = static_cast<std::uint32_t>(capabilities >> 32);
  if (setxattr(path.c_str(), "security.capability", &data, XATTR_CAPS_SZ_2, 0) == 0) return "";
  return std::string("the file system takes no file capabilities: ") + std::strerror(errno);
}

class RaisedPrivilegesTest : public HostileSettingsTest, public testing::WithParamInterface<PrivilegeCase> {};

// Where the kernel would not raise privileges at all, there is nothing to refuse.
std::string WhyPrivilegesCannotBeRaised(const std::string& path) {
  if (geteuid() != 0) return "needs root to give the copy another owner and to start it as another user";
  if (LauncherUnderEmulator()) return "an emulator is started, not the set-user-ID file";
  struct statvfs filesystem {};
  if (statvfs(path.c_str(), &filesystem) == 0 && (filesystem.f_flag & ST_NOSUID) != 0) return "mounted nosuid";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("NoNewPrivs:") && line.find('1') != std::string::npos) return "runs with no_new_privs";
  }
  return "";
}

constexpr uid_t kNobody = 65534;
constexpr uid_t kCaller = 4321;  // a user of no importance, without a name

TEST_P(RaisedPrivilegesTest, AreRefusedBeforeAnythingIsReadOrStarted) {
  const PrivilegeCase& c = GetParam();
  if (const std::string why = WhyPrivilegesCannotBeRaised(launcher_); !why.empty()) GTEST_SKIP() << why;
  InstallJavas();
  sandbox_.WriteFile("app/init.ini", sandbox_.Path("jdk") + "\n");
  // The caller can reach everything, and a Java started all the same would be recorded.
  ASSERT_EQ(chmod(sandbox_.Root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(sandbox_.RecordDir().c_str(), 0777), 0);
  ASSERT_EQ(chown(launcher_.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(chmod(launcher_.c_str(), c.mode), 0);  // after chown, which clears the bits
  if (c.file_capabilities != 0) {
    if (const std::string why = GiveFileCapabilities(launcher_, c.file_capabilities); !why.empty()) GTEST_SKIP() << why;
  }

  const RunResult result = RunProgram(launcher_, Options([] {
    if (setgroups(0, nullptr) != 0 || setgid(kCaller) != 0 || setuid(kCaller) != 0) _exit(125);
  }));

  EXPECT_EQ(ReportedFailure(result),
            "ELaunchRefused: Will not run with raised privileges (set-user-ID, set-group-ID or file capabilities)");
  EXPECT_FALSE(sandbox_.JavaStarted());
}

INSTANTIATE_TEST_SUITE_P(Cases, RaisedPrivilegesTest,
                         testing::Values(PrivilegeCase{"SetUserId", kNobody, 0, 04755},
                                         PrivilegeCase{"SetGroupId", 0, kNobody, 02755},
                                         // Reads any file, root's included, through init.ini.
                                         PrivilegeCase{"FileCapability", 0, 0, 0755,
                                                       std::uint64_t{1} << CAP_DAC_READ_SEARCH}),
                         CaseName<PrivilegeCase>);

}  // namespace
