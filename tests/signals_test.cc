// The launcher passes the Java runtime's end through, and its signals.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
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
  const auto allow_core_dumps = [] {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
  };
  for (int signal_number : {SIGTERM, SIGKILL, SIGABRT}) {
    const RunResult result =
        RunProgram(launcher_, Options({"FAKE_JAVA_KILL=" + std::to_string(signal_number)}, allow_core_dumps));
    ASSERT_TRUE(WIFSIGNALED(result.wait_status)) << signal_number;
    EXPECT_EQ(WTERMSIG(result.wait_status), signal_number);
    EXPECT_FALSE(WCOREDUMP(result.wait_status)) << signal_number;
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(LauncherEndTest, PassesSignalsSentToItAloneOnToJavaOnce) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    const std::string name = sigabbrev_np(signal_number);
    for (const char* record : {"ready", "signals"}) unlink((sandbox_.RecordDir() + "/" + record).c_str());
    RunningProgram running(launcher_, Options({"FAKE_JAVA_WAIT_SIGNALS=1", "FAKE_JAVA_EXIT=3"}));
    ASSERT_TRUE(sandbox_.AwaitRecord("ready"));

    kill(running.Pid(), signal_number);
    const RunResult result = running.Finish();

    EXPECT_TRUE(WIFEXITED(result.wait_status) && WEXITSTATUS(result.wait_status) == 3) << name;
    EXPECT_EQ(sandbox_.Recorded("signals"), "TERM " + std::string(signal_number == SIGTERM ? "1" : "0") +
                                                "\nHUP " + (signal_number == SIGHUP ? "1" : "0") +
                                                "\nINT 0\nQUIT 0\n");
  }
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
  EXPECT_TRUE(WIFEXITED(result.wait_status) && WEXITSTATUS(result.wait_status) == 5) << result.wait_status;
}

TEST_F(LauncherEndTest, CtrlCOnTheTerminalReachesJavaOnceAndTheLauncherWaitsForIt) {
  RunOptions options = Options({"FAKE_JAVA_WAIT_SIGNALS=1", "FAKE_JAVA_EXIT=42"});
  options.controlling_terminal = true;
  RunningProgram running(launcher_, options);
  ASSERT_TRUE(sandbox_.AwaitRecord("ready"));

  running.Type("\x03");
  const RunResult result = running.Finish();

  // The launcher outlived the interrupt and ended with Java's own status.
  EXPECT_TRUE(WIFEXITED(result.wait_status) && WEXITSTATUS(result.wait_status) == 42) << result.wait_status;
  EXPECT_EQ(sandbox_.Recorded("signals"), "TERM 0\nHUP 0\nINT 1\nQUIT 0\n");
}

}  // namespace
