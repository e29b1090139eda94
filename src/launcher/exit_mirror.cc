#include "launcher/exit_mirror.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>

namespace {

// The shells' convention for "ended by signal N".
constexpr int kSignalExitBase = 128;

[[noreturn]] void DieBySignal(int signal_number) {
  // The child has dumped core already if it was going to; one dump is enough.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  // Signals whose default action does not end a process land here.
  std::exit(kSignalExitBase + signal_number);
}

}  // namespace

void EndLikeChild(int wait_status) {
  if (WIFSIGNALED(wait_status)) DieBySignal(WTERMSIG(wait_status));
  std::exit(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : EXIT_FAILURE);
}
