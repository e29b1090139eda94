#include "process/signal_relay.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "gtest/gtest.h"

namespace {

volatile sig_atomic_t g_interrupts = 0;
volatile sig_atomic_t g_terminations = 0;

void CountInterrupt(int) { g_interrupts = g_interrupts + 1; }
void CountTermination(int) { g_terminations = g_terminations + 1; }

// Counts SIGINT and SIGTERM until a moment after the first SIGTERM, then
// exits with 10 * interrupts + terminations.
[[noreturn]] void CountingChild(const SignalRelay& relay, int ready_fd) {
  signal(SIGINT, CountInterrupt);
  signal(SIGTERM, CountTermination);
  relay.RestoreInChild();
  if (write(ready_fd, "r", 1) != 1) _exit(100);
  while (g_terminations == 0) usleep(1000);
  usleep(200000);
  _exit(10 * g_interrupts + g_terminations);
}

// Queues `signal_number` to this process as if the kernel had sent it, as a
// terminal does for Ctrl-C.
void SendAsTerminal(int signal_number) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = signal_number;
  info.si_code = SI_KERNEL;
  ASSERT_EQ(syscall(SYS_rt_sigqueueinfo, getpid(), signal_number, &info), 0);
}

constexpr int kRelayed[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// The relay leaves its signals blocked for the rest of the process; the
// other tests here must not inherit that. The tests start with the relayed
// signals at their defaults, as a launcher started from a terminal does:
// under nohup, or in the background of a script, some come in ignored, and
// the relay rightly leaves those alone.
class SignalRelayTest : public testing::Test {
 protected:
  SignalRelayTest() {
    sigprocmask(SIG_SETMASK, nullptr, &saved_mask_);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int i = 0; i < 4; ++i) sigaction(kRelayed[i], &default_action, &saved_actions_[i]);
  }
  ~SignalRelayTest() override {
    for (int i = 0; i < 4; ++i) sigaction(kRelayed[i], &saved_actions_[i], nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  sigset_t saved_mask_;
  struct sigaction saved_actions_[4];
};

TEST_F(SignalRelayTest, PassesOnSignalsSentByProcessesButNotThoseFromTheTerminal) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  int status = -1;
  {
    SignalRelay relay;
    const pid_t child = fork();
    if (child == 0) CountingChild(relay, ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    SendAsTerminal(SIGINT);  // the child had its own from the terminal
    kill(getpid(), SIGTERM);
    status = relay.WaitFor(child);
  }
  close(ready[0]);
  close(ready[1]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1) << "10 * interrupts + terminations passed on";
}

TEST_F(SignalRelayTest, KeepsTheRelayedSignalsBlockedAndGivesBackTheRest) {
  sigset_t before, after;
  sigemptyset(&before);
  sigemptyset(&after);
  ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &before), 0);
  signal(SIGCHLD, SIG_IGN);
  { SignalRelay relay; }
  ASSERT_EQ(sigprocmask(SIG_SETMASK, &before, &after), 0);
  struct sigaction sigchld;
  sigaction(SIGCHLD, nullptr, &sigchld);
  signal(SIGCHLD, SIG_DFL);
  EXPECT_EQ(sigchld.sa_handler, SIG_IGN);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    const bool relayed = signal_number == SIGTERM || signal_number == SIGHUP || signal_number == SIGINT ||
                         signal_number == SIGQUIT || signal_number == SIGCHLD;
    EXPECT_EQ(sigismember(&after, signal_number) == 1, relayed || sigismember(&before, signal_number) == 1)
        << signal_number;
  }
}

}  // namespace
