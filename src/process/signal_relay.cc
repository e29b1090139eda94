#include "process/signal_relay.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "exception/exception.h"

namespace {

// What a supervisor or a user sends to stop the application.
constexpr int kRelayedSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Without its signal state in order the launcher could lose the child's end.
void CheckSignalCall(int result, const char* call) {
  if (result != 0) throw EProcess(std::string(call) + " failed: " + std::strerror(errno));
}

bool IsIgnored(int signal_number) {
  struct sigaction action;
  CheckSignalCall(sigaction(signal_number, nullptr, &action), "sigaction");
  return action.sa_handler == SIG_IGN;
}

// Async-signal-safe; fails only for an invalid signal number.
int SetDisposition(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  return sigaction(signal_number, &action, nullptr);
}

// Signals sent with kill, sigqueue or tgkill (si_code <= 0), as opposed to
// those the kernel sends on a terminal's behalf (SI_KERNEL).
bool SentByProcess(const siginfo_t& info) { return info.si_code <= 0; }

bool LeadsSession() { return getsid(0) == getpid(); }

// Reaps every child that has ended; returns true, with its status, once
// `child` is among them. Other children are orphans adopted as PID 1 or a
// subreaper: nobody else can reap them.
bool ReapEnded(pid_t child, int& child_status) {
  bool child_ended = false;
  for (;;) {
    int status;
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended == 0) return child_ended;
    if (ended < 0) {
      if (errno == EINTR) continue;
      // Nothing left to wait for: the child's status is lost, not pending.
      if (!child_ended) child_status = 0;
      return true;
    }
    if (ended == child) {
      child_status = status;
      child_ended = true;
    }
  }
}

}  // namespace

SignalRelay::SignalRelay() {
  sigemptyset(&waited_);
  sigaddset(&waited_, SIGCHLD);
  // A signal the launcher inherited as ignored stays ignored: nobody is meant
  // to stop the application with it.
  for (int signal_number : kRelayedSignals) {
    if (!IsIgnored(signal_number)) sigaddset(&waited_, signal_number);
  }
  // An ignored SIGCHLD would reap the child before we can read its status.
  sigchld_was_ignored_ = IsIgnored(SIGCHLD);
  if (sigchld_was_ignored_) CheckSignalCall(SetDisposition(SIGCHLD, SIG_DFL), "sigaction");
  CheckSignalCall(sigprocmask(SIG_BLOCK, &waited_, &original_mask_), "sigprocmask");
  leads_session_ = LeadsSession();
}

SignalRelay::~SignalRelay() {
  if (sigchld_was_ignored_) SetDisposition(SIGCHLD, SIG_IGN);
}

void SignalRelay::RestoreInChild() const {
  if (sigchld_was_ignored_) SetDisposition(SIGCHLD, SIG_IGN);
  sigprocmask(SIG_SETMASK, &original_mask_, nullptr);
}

// A terminal delivers Ctrl-C, Ctrl-\ and hang-ups to its whole foreground
// process group, the child included. The exception is the hang-up of a
// terminal whose session the launcher leads: the kernel sends that to the
// session leader alone, and the child hears of it only when the leader exits.
bool SignalRelay::IsMeantForLauncherAlone(int signal_number, const siginfo_t& info) const {
  return SentByProcess(info) || (signal_number == SIGHUP && leads_session_);
}

int SignalRelay::WaitFor(pid_t child) const {
  for (;;) {
    siginfo_t info;
    const int signal_number = sigwaitinfo(&waited_, &info);
    if (signal_number < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (signal_number != SIGCHLD) {
      if (IsMeantForLauncherAlone(signal_number, info)) kill(child, signal_number);
      continue;
    }
    int status = 0;
    if (ReapEnded(child, status)) return status;
  }
  // sigwaitinfo cannot fail with a valid set; wait without relaying all the same.
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}
