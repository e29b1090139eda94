// The launcher passes the Java runtime's end through, and its signals.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <grp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/sandbox.h"

namespace {

class LauncherEndTest : public testing::Test {
 protected:
  LauncherEndTest() : launcher_(sandbox_.InstallLauncher()) { sandbox_.InstallJava("path-bin/java"); }

  RunOptions Options(std::vector<std::string> extra_environment, std::function<void()> prepare = nullptr) {
    std::vector<std::string> environment = sandbox_.BaseEnvironment();
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    return {sandbox_.Path("app"), {}, environment, std::move(prepare), false};
  }

  // Starts the launcher on a terminal through START, with Java in a group of
  // its own so that it counts only what the launcher passes on; CHECK_PLACE
  // gets the launcher's and the shell's PIDs. Then hangs the terminal up and
  // expects Java to hear only the SIGTERM sent after it.
  void ExpectHangUpNotPassedOn(std::function<void()> start, std::function<void(pid_t, pid_t)> check_place);

  Sandbox sandbox_;
  const std::string launcher_;
};

TEST_F(LauncherEndTest, EndsWithJavasExitStatus) {
  for (int status : {0, 1, 42, 255}) {
    const RunResult result = RunProgram(launcher_, Options({"FAKE_JAVA_EXIT=" + std::to_string(status)}));
    ASSERT_TRUE(WIFEXITED(result.wait_status)) << status;
    EXPECT_EQ(WEXITSTATUS(result.wait_status), status);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(LauncherEndTest, DiesByTheSignalThatEndedJavaWithoutADumpOfItsOwn) {
  // 32 and 33 are signals the C library keeps for itself and will not raise.
  const int signals[] = {SIGTERM, SIGKILL, SIGABRT, 32, 33};
  // Started with them ignored (nohup, a script's background), the launcher
  // still dies by the signal that Java, which sets its own handlers, died by.
  for (const bool ignored_at_start : {false, true}) {
    const auto start_state = [&signals, ignored_at_start] {
      const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_CORE, &unlimited);
      for (int signal_number : signals) {
        if (ignored_at_start) signal(signal_number, SIG_IGN);  // not SIGKILL, nor 32 and 33
      }
    };
    for (int signal_number : signals) {
      const std::string name = std::to_string(signal_number) + (ignored_at_start ? ", ignored at start" : "");
      const RunResult result =
          RunProgram(launcher_, Options({"FAKE_JAVA_KILL=" + std::to_string(signal_number)}, start_state));
      ASSERT_TRUE(WIFSIGNALED(result.wait_status)) << name << ": status " << result.wait_status;
      EXPECT_EQ(WTERMSIG(result.wait_status), signal_number) << name;
      EXPECT_FALSE(WCOREDUMP(result.wait_status)) << name;
      EXPECT_EQ(result.err, "") << name;
    }
  }
}

// What the stand-in counted, with `signal_number` received `count` times.
std::string CountsWith(int signal_number, int count) {
  std::string counts;
  for (int counted : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    counts += std::string(sigabbrev_np(counted)) + " " + std::to_string(counted == signal_number ? count : 0) + "\n";
  }
  return counts;
}

void ClearRecords(const Sandbox& sandbox) {
  for (const char* record : {"ready", "signals", "orphans_left"}) unlink((sandbox.RecordDir() + "/" + record).c_str());
}

TEST_F(LauncherEndTest, PassesSignalsSentToItAloneOnToJavaOnce) {
  const auto send_with_kill = [](pid_t pid, int signal_number) { return kill(pid, signal_number); };
  const auto send_with_sigqueue = [](pid_t pid, int signal_number) { return sigqueue(pid, signal_number, {}); };
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    for (const auto& [how, send] : {std::pair<const char*, int (*)(pid_t, int)>{"kill", send_with_kill},
                                    std::pair<const char*, int (*)(pid_t, int)>{"sigqueue", send_with_sigqueue}}) {
      const std::string name = std::string(sigabbrev_np(signal_number)) + " by " + how;
      ClearRecords(sandbox_);
      RunningProgram running(launcher_, Options({"FAKE_JAVA_WAIT_SIGNALS=1", "FAKE_JAVA_EXIT=3"}));
      ASSERT_TRUE(sandbox_.AwaitRecord("ready")) << name;

      ASSERT_EQ(send(running.Pid(), signal_number), 0) << name;
      const RunResult result = running.Finish();

      EXPECT_TRUE(ExitedWith(result, 3)) << name;
      EXPECT_EQ(sandbox_.Recorded("signals"), CountsWith(signal_number, 1)) << name;
    }
  }
}

// ssh -t, setsid -c and terminal emulators make the launcher the session
// leader: a hang-up then reaches the launcher alone.
TEST_F(LauncherEndTest, HangUpOfTheTerminalWhoseSessionItLeadsReachesJavaOnce) {
  RunOptions options = Options({"FAKE_JAVA_WAIT_SIGNALS=1", "FAKE_JAVA_EXIT=4"});
  options.controlling_terminal = true;
  RunningProgram running(launcher_, options);
  ASSERT_TRUE(sandbox_.AwaitRecord("ready"));

  running.HangUp();
  const RunResult result = running.Finish();

  EXPECT_TRUE(ExitedWith(result, 4)) << result.wait_status;
  EXPECT_EQ(sandbox_.Recorded("signals"), CountsWith(SIGHUP, 1));
}

TEST_F(LauncherEndTest, JavaIsToldToEndWhenTheLauncherDies) {
  // SIGKILL cannot be caught; SIGUSR1 ends a process that has no use for it.
  for (int signal_number : {SIGKILL, SIGUSR1}) {
    ClearRecords(sandbox_);
    RunningProgram running(launcher_, Options({"FAKE_JAVA_WAIT_SIGNALS=1"}));
    ASSERT_TRUE(sandbox_.AwaitRecord("ready")) << sigabbrev_np(signal_number);

    kill(running.Pid(), signal_number);
    const RunResult result = running.Finish();

    EXPECT_TRUE(WIFSIGNALED(result.wait_status) && WTERMSIG(result.wait_status) == signal_number);
    ASSERT_TRUE(sandbox_.AwaitRecord("signals")) << sigabbrev_np(signal_number);
    EXPECT_EQ(sandbox_.Recorded("signals"), CountsWith(SIGTERM, 1)) << sigabbrev_np(signal_number);
  }
}

// The machine the tests run on, as seccomp names it.
#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// Makes every later prctl of this process and its children fail with EPERM,
// as a sandbox may. False when the kernel takes no such filter.
bool RefusePrctl() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// Whether a process with the filter in place finds prctl refused.
bool PrctlCanBeRefused() {
  const pid_t child = fork();
  if (child == 0) _exit(RefusePrctl() && prctl(PR_GET_DUMPABLE) < 0 && errno == EPERM ? 0 : 1);
  int status = -1;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A sandbox that refuses prctl takes away the death signal, not the application.
TEST_F(LauncherEndTest, InASandboxThatRefusesPrctlJavaStartsAndEndsAsUsual) {
  if (!PrctlCanBeRefused()) GTEST_SKIP() << "the kernel takes no seccomp filter here";
  const auto in_sandbox = [] {
    if (!RefusePrctl()) _exit(125);
  };
  RunResult result = RunProgram(launcher_, Options({"FAKE_JAVA_EXIT=5"}, in_sandbox));
  EXPECT_TRUE(ExitedWith(result, 5)) << result.wait_status << " " << result.err;
  EXPECT_TRUE(sandbox_.JavaStarted());
  EXPECT_EQ(result.err, "");

  result = RunProgram(launcher_, Options({"FAKE_JAVA_KILL=" + std::to_string(SIGTERM)}, in_sandbox));
  EXPECT_TRUE(WIFSIGNALED(result.wait_status) && WTERMSIG(result.wait_status) == SIGTERM) << result.wait_status;
  EXPECT_EQ(result.err, "");
}

// Where prctl is refused the launcher stays dumpable: a core limit of 0 then
// keeps it from writing a core of its own beside Java's as it dies by Java's
// signal. (A core_pattern that pipes to a crash handler ignores the limit.)
TEST_F(LauncherEndTest, InASandboxThatRefusesPrctlWritesNoCoreOfItsOwnBesideJavas) {
  if (!PrctlCanBeRefused()) GTEST_SKIP() << "the kernel takes no seccomp filter here";
  const auto in_sandbox_without_core_limit = [] {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &unlimited) != 0 || !RefusePrctl()) _exit(125);
  };
  std::string core_pattern;
  std::getline(std::ifstream("/proc/sys/kernel/core_pattern"), core_pattern);
  for (int signal_number : {SIGABRT, SIGSEGV}) {
    const std::string name = sigabbrev_np(signal_number);
    // AddressSanitizer (build-sanitize) lowers the core limit at start unless told not to.
    const RunResult result = RunProgram(
        launcher_, Options({"FAKE_JAVA_KILL=" + std::to_string(signal_number), "ASAN_OPTIONS=disable_coredump=0"},
                           in_sandbox_without_core_limit));

    ASSERT_TRUE(WIFSIGNALED(result.wait_status) && WTERMSIG(result.wait_status) == signal_number)
        << name << ": " << result.wait_status << " " << result.err;
    EXPECT_EQ(result.err, "") << name;
    if (!core_pattern.starts_with("|")) {
      EXPECT_FALSE(WCOREDUMP(result.wait_status)) << name << ": it dumped core";
    }
    // The stand-in's core, written as Debian's default pattern says: cores are written here.
    if (core_pattern == "core") {
      bool java_dumped = false;
      for (const auto& entry : std::filesystem::directory_iterator(sandbox_.Path("app"))) {
        if (entry.path().filename().string().starts_with("core")) {
          java_dumped = true;
          std::filesystem::remove(entry.path());
        }
      }
      EXPECT_TRUE(java_dumped) << name << ": the stand-in wrote no core, so none of the launcher's could be seen";
    }
  }
}

// Signals that keep coming while Java ends, and after: the launcher still
// ends with Java's own status, never by one of them.
TEST_F(LauncherEndTest, ALateSignalNeverReplacesJavasStatus) {
  for (int run = 0; run < 20; ++run) {
    ClearRecords(sandbox_);
    RunningProgram running(launcher_, Options({"FAKE_JAVA_IGNORE_SIGNALS_MS=20", "FAKE_JAVA_EXIT=7"}));
    // A pidfd names this launcher alone, also once it has ended, so the storm
    // cannot reach a process that inherits its pid.
    const int launcher = static_cast<int>(syscall(SYS_pidfd_open, running.Pid(), 0));
    ASSERT_GE(launcher, 0);
    ASSERT_TRUE(sandbox_.AwaitRecord("ready"));
    std::thread storm([launcher] {
      for (int i = 0;; ++i) {
        if (syscall(SYS_pidfd_send_signal, launcher, i % 2 == 0 ? SIGTERM : SIGINT, nullptr, 0) != 0) return;
      }
    });
    const RunResult result = running.Finish();
    storm.join();
    close(launcher);

    ASSERT_TRUE(ExitedWith(result, 7))
        << "run " << run << ": status " << result.wait_status;
  }
}

// The only child of `pid`, as /proc lists it.
pid_t OnlyChildOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  FILE* file = std::fopen(path.c_str(), "re");
  long child = -1;
  if (file != nullptr) {
    if (std::fscanf(file, "%ld", &child) != 1) child = -1;
    std::fclose(file);
  }
  return static_cast<pid_t>(child);
}

TEST_F(LauncherEndTest, StoppingTheLauncherAloneLeavesJavaRunning) {
  RunningProgram running(launcher_, Options({"FAKE_JAVA_WAIT_SIGNALS=1", "FAKE_JAVA_EXIT=6"}));
  ASSERT_TRUE(sandbox_.AwaitRecord("ready"));
  const pid_t java = OnlyChildOf(running.Pid());
  ASSERT_GT(java, 0);

  kill(running.Pid(), SIGTSTP);
  int status = 0;
  ASSERT_EQ(waitpid(running.Pid(), &status, WUNTRACED), running.Pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  // Java still runs: it takes a signal and ends while the launcher is stopped.
  kill(java, SIGTERM);
  ASSERT_TRUE(sandbox_.AwaitRecord("signals"));
  EXPECT_EQ(sandbox_.Recorded("signals"), CountsWith(SIGTERM, 1));
  kill(running.Pid(), SIGCONT);
  const RunResult result = running.Finish();

  EXPECT_TRUE(ExitedWith(result, 6)) << result.wait_status;
}

// Owner of the /proc entries of `pid`: root for a process that is not
// dumpable, whoever it runs as.
uid_t ProcOwnerOf(pid_t pid) {
  struct stat info {};
  return stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &info) == 0 ? info.st_uid : ~uid_t{0};
}

constexpr uid_t kCaller = 4321;  // a user of no importance, without a name

// A crash handler on a piped core_pattern (apport, systemd-coredump) gets
// cores whatever the core limit; only a process that is not dumpable gives
// none. The launcher is held, traced, as it takes Java's signal.
TEST_F(LauncherEndTest, IsNotDumpableWhenItKillsItselfSoThatNoCrashHandlerGetsItsCore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the launcher as a user whose /proc entries then show root";
  if (LauncherUnderEmulator()) GTEST_SKIP() << "the process traced would be the emulator";
  ASSERT_EQ(chmod(sandbox_.Root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(sandbox_.RecordDir().c_str(), 0777), 0);
  const auto as_caller = [] {
    if (setgroups(0, nullptr) != 0 || setgid(kCaller) != 0 || setuid(kCaller) != 0) _exit(125);
  };
  RunningProgram running(
      launcher_, Options({"FAKE_JAVA_IGNORE_SIGNALS_MS=200", "FAKE_JAVA_KILL=" + std::to_string(SIGABRT)}, as_caller));
  ASSERT_TRUE(sandbox_.AwaitRecord("ready"));
  ASSERT_EQ(ptrace(PTRACE_SEIZE, running.Pid(), nullptr, nullptr), 0) << std::strerror(errno);
  EXPECT_EQ(ProcOwnerOf(running.Pid()), kCaller) << "dumpable while it waits";

  // Java dies by SIGABRT within 200 ms; the launcher stops as it takes the same.
  int status = 0;
  while (waitpid(running.Pid(), &status, __WALL) == running.Pid() && WIFSTOPPED(status) &&
         WSTOPSIG(status) != SIGABRT) {
    ptrace(PTRACE_CONT, running.Pid(), nullptr, WSTOPSIG(status));
  }
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(ProcOwnerOf(running.Pid()), 0u) << "dumpable as it kills itself";
  ptrace(PTRACE_DETACH, running.Pid(), nullptr, SIGABRT);
  const RunResult result = running.Finish();

  EXPECT_TRUE(WIFSIGNALED(result.wait_status) && WTERMSIG(result.wait_status) == SIGABRT) << result.wait_status;
}

// Ctrl-Z and fg: a wait that the stop interrupts goes on, and still relays.
TEST_F(LauncherEndTest, AfterAStopAndAContinuePassesSignalsOnAsBefore) {
  RunningProgram running(launcher_, Options({"FAKE_JAVA_WAIT_SIGNALS=1", "FAKE_JAVA_EXIT=8"}));
  ASSERT_TRUE(sandbox_.AwaitRecord("ready"));

  kill(running.Pid(), SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(running.Pid(), &status, WUNTRACED), running.Pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  kill(running.Pid(), SIGCONT);
  ASSERT_EQ(waitpid(running.Pid(), &status, WCONTINUED), running.Pid());
  ASSERT_TRUE(WIFCONTINUED(status));
  kill(running.Pid(), SIGTERM);
  const RunResult result = running.Finish();

  EXPECT_TRUE(ExitedWith(result, 8)) << result.wait_status;
  EXPECT_EQ(sandbox_.Recorded("signals"), CountsWith(SIGTERM, 1));
}

// Run in the program's child, the leader of a session on a pseudo-terminal:
// it stays as the shell, and the program runs as its foreground job, in a
// process group of its own.
void StartAsJobOfAShell() {
    const pid_t job = fork();
    if (job < 0) _exit(125);
    if (job > 0) {  // the shell: dies by the hang-up, as one does that has no jobs to tell
      while (waitpid(job, nullptr, 0) < 0) {
      }
      _exit(0);
    }
    sigset_t no_ttou, before;
    sigemptyset(&no_ttou);
    sigaddset(&no_ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &no_ttou, &before);  // a background group may then take the terminal
    if (setpgid(0, 0) != 0 || tcsetpgrp(STDIN_FILENO, getpid()) != 0) _exit(125);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void LauncherEndTest::ExpectHangUpNotPassedOn(std::function<void()> start,
                                              std::function<void(pid_t, pid_t)> check_place) {
  RunOptions options =
      Options({"FAKE_JAVA_WAIT_SIGNALS=1", "FAKE_JAVA_OWN_GROUP=1", "FAKE_JAVA_EXIT=4"}, std::move(start));
  options.controlling_terminal = true;
  RunningProgram running(launcher_, options);
  ASSERT_TRUE(sandbox_.AwaitRecord("ready"));
  const pid_t launcher = OnlyChildOf(running.Pid());
  ASSERT_GT(launcher, 0);
  check_place(launcher, running.Pid());

  running.HangUp();
  const RunResult shell = running.Finish();
  // The kernel signalled the launcher's group while the shell exited; a
  // SIGHUP passed on would reach Java before this SIGTERM, the lower number first.
  kill(launcher, SIGTERM);

  ASSERT_TRUE(WIFSIGNALED(shell.wait_status) && WTERMSIG(shell.wait_status) == SIGHUP) << shell.wait_status;
  ASSERT_TRUE(sandbox_.AwaitRecord("signals"));
  EXPECT_EQ(sandbox_.Recorded("signals"), CountsWith(SIGTERM, 1));
}

// A shell with job control leads the session and runs the launcher as the
// foreground group. When the terminal goes, the kernel hangs up the shell and
// then the whole foreground group: Java hears of it from the kernel, and the
// launcher, which leads no session, must not pass it on a second time. Java
// runs in a group of its own here, so that it counts only what the launcher
// passes on: the kernel's SIGHUP and a relayed one would merge into one.
TEST_F(LauncherEndTest, HangUpOfATerminalWhoseSessionAShellLeadsIsNotPassedOn) {
  ExpectHangUpNotPassedOn(StartAsJobOfAShell, [](pid_t, pid_t) {});
}

// The same hang-up with Java in the launcher's group, as it always runs: the
// kernel's SIGHUP reaches both once, and the launcher, which leads its job's
// group but not the session, waits for Java and ends with Java's status. The
// test adopts the launcher when the shell is gone, to see how it ends.
TEST_F(LauncherEndTest, HangUpOfAShellsTerminalEndsTheLauncherAsJavaEnds) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct NoLongerSubreaper {
    ~NoLongerSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } no_longer_subreaper;
  RunOptions options = Options({"FAKE_JAVA_WAIT_SIGNALS=1", "FAKE_JAVA_EXIT=4"}, StartAsJobOfAShell);
  options.controlling_terminal = true;
  RunningProgram running(launcher_, options);
  ASSERT_TRUE(sandbox_.AwaitRecord("ready"));
  const pid_t launcher = OnlyChildOf(running.Pid());
  ASSERT_GT(launcher, 0);
  ASSERT_EQ(getpgid(launcher), launcher);
  ASSERT_NE(getsid(launcher), launcher);

  running.HangUp();
  const RunResult shell = running.Finish();
  ASSERT_TRUE(WIFSIGNALED(shell.wait_status) && WTERMSIG(shell.wait_status) == SIGHUP) << shell.wait_status;
  int status = 0;
  for (int waited_ms = 0; waitpid(launcher, &status, WNOHANG) == 0; waited_ms += 10) {
    if (waited_ms >= 20000) {
      kill(-launcher, SIGKILL);
      waitpid(launcher, &status, 0);
      FAIL() << "the launcher still ran 20 s after the hang-up";
    }
    usleep(10000);
  }

  EXPECT_TRUE(ExitedWith({status, "", ""}, 4)) << status;
  EXPECT_EQ(sandbox_.Recorded("signals"), CountsWith(SIGHUP, 1));
}

// Run in the program's child, the leader of a session on a pseudo-terminal: it
// stays as a shell without job control (sh -c, a script), and the program runs
// in its process group, leading neither that group nor the session.
void StartAsCommandOfAShellWithoutJobControl() {
  const pid_t command = fork();
  if (command < 0) _exit(125);
  if (command > 0) {  // the shell: dies by the hang-up
    while (waitpid(command, nullptr, 0) < 0) {
    }
    _exit(0);
  }
}

// The shell leads the session and its group, the launcher's too. When the
// terminal goes, the kernel hangs up the shell and then that group: Java hears
// of it from the kernel, and the launcher, which leads neither the session nor
// its group, must not pass it on. As above, Java runs in a group of its own, so
// that it counts only what the launcher passes on.
TEST_F(LauncherEndTest, HangUpOfATerminalWhoseSessionAndGroupAShellLeadsIsNotPassedOn) {
  ExpectHangUpNotPassedOn(StartAsCommandOfAShellWithoutJobControl, [](pid_t launcher, pid_t shell) {
    ASSERT_EQ(getpgid(launcher), shell);
    ASSERT_EQ(getsid(launcher), shell);
  });
}

// unshare(1) makes the launcher PID 1 of a new PID namespace and ends as it does.
std::vector<std::string> NewPidNamespace() {
  std::vector<std::string> wrapper{"/usr/bin/unshare", "--pid", "--fork", "--kill-child"};
  if (getuid() != 0) wrapper.insert(wrapper.begin() + 1, "--map-root-user");
  return wrapper;
}

// As the entry point of a container the launcher is PID 1 and inherits every
// orphan of the namespace; none may stay a zombie while Java runs.
TEST_F(LauncherEndTest, AsPidOneReapsTheOrphansItInherits) {
  // Twenty that end at one moment: their SIGCHLDs merge, and one must reap all.
  RunOptions options = Options({"FAKE_JAVA_ORPHANS=20", "FAKE_JAVA_EXIT=9"});
  options.wrapper = NewPidNamespace();
  const RunResult result = RunProgram(launcher_, options);
  if (!sandbox_.JavaStarted()) GTEST_SKIP() << "no new PID namespace here: " << result.err;

  EXPECT_EQ(sandbox_.Recorded("orphans_left"), "0");
  EXPECT_TRUE(ExitedWith(result, 9)) << result.wait_status;
}

// PID 1 cannot be ended by a signal it has no handler for, so it reports
// Java's death by signal N as the shells do, 128 + N.
TEST_F(LauncherEndTest, AsPidOneReportsJavasDeathBySignalAs128PlusN) {
  RunOptions options = Options({"FAKE_JAVA_KILL=" + std::to_string(SIGTERM)});
  options.wrapper = NewPidNamespace();
  const RunResult result = RunProgram(launcher_, options);
  if (!sandbox_.JavaStarted()) GTEST_SKIP() << "no new PID namespace here: " << result.err;

  EXPECT_TRUE(ExitedWith(result, 128 + SIGTERM))
      << result.wait_status;
}

// The mask and dispositions of /proc/<pid>/status, as hexadecimal bit sets.
std::string SignalBits(std::initializer_list<int> signals) {
  unsigned long long bits = 0;
  for (int signal_number : signals) bits |= 1ull << (signal_number - 1);
  char text[32];
  snprintf(text, sizeof text, "%016llx\n", bits);
  return text;
}

TEST_F(LauncherEndTest, JavaStartsWithTheSignalStateTheLauncherWasStartedWith) {
  const auto start_state = [] {
    signal(SIGINT, SIG_IGN);
    signal(SIGCHLD, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
  };
  RunningProgram running(launcher_, Options({"FAKE_JAVA_WAIT_SIGNALS=1", "FAKE_JAVA_EXIT=5"}, start_state));
  ASSERT_TRUE(sandbox_.AwaitRecord("ready"));

  // An inherited ignored SIGINT is not passed on; SIGTERM is.
  kill(running.Pid(), SIGINT);
  kill(running.Pid(), SIGTERM);
  const RunResult result = running.Finish();

  EXPECT_EQ(sandbox_.Recorded("sigblk"), SignalBits({SIGUSR1}));
  EXPECT_EQ(sandbox_.Recorded("sigign"), SignalBits({SIGINT, SIGCHLD}));
  EXPECT_EQ(sandbox_.Recorded("signals"), "TERM 1\nHUP 0\nINT 0\nQUIT 0\n");
  // The launcher still learned Java's status although SIGCHLD was ignored.
  EXPECT_TRUE(ExitedWith(result, 5)) << result.wait_status;
}

TEST_F(LauncherEndTest, CtrlCOnTheTerminalReachesJavaOnceAndTheLauncherWaitsForIt) {
  RunOptions options = Options({"FAKE_JAVA_WAIT_SIGNALS=1", "FAKE_JAVA_EXIT=42"});
  options.controlling_terminal = true;
  RunningProgram running(launcher_, options);
  ASSERT_TRUE(sandbox_.AwaitRecord("ready"));

  running.Type("\x03");
  const RunResult result = running.Finish();

  // The launcher outlived the interrupt and ended with Java's own status.
  EXPECT_TRUE(ExitedWith(result, 42)) << result.wait_status;
  EXPECT_EQ(sandbox_.Recorded("signals"), "TERM 0\nHUP 0\nINT 1\nQUIT 0\n");
}

}  // namespace
