#include "launcher/exit_mirror.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The shells' convention for "ended by signal N".
constexpr int kSignalExitBase = 128;

// The kernel's own sigaction and signal set. The C library refuses signals 32
// and 33, which it keeps for its threads; a child can die by them all the same.
struct KernelSigaction {
  unsigned long handler;  // 0: SIG_DFL
  unsigned long flags;
  unsigned long restorer;
  unsigned long mask;
};
constexpr unsigned long kKernelSigsetSize = sizeof(unsigned long);

unsigned long KernelSignalBit(int signal_number) { return 1ul << (signal_number - 1); }

[[noreturn]] void DieBySignal(int signal_number) {
  // The child has dumped core already if it was going to; one dump is enough.
  // A core limit does not stop a dump piped to a crash handler (apport,
  // systemd-coredump); a process that is not dumpable gets no dump at all.
  // Where a sandbox refuses prctl, the limit at least stops a core file.
  if (prctl(PR_SET_DUMPABLE, 0) != 0) {
    const rlimit no_core{0, 0};
    static_cast<void>(setrlimit(RLIMIT_CORE, &no_core));  // lowering a limit cannot fail
  }
  const KernelSigaction default_action{};
  const unsigned long only = KernelSignalBit(signal_number);
  // Each step can fail only for a signal number the kernel does not know,
  // which the fallback below covers.
  syscall(SYS_rt_sigaction, signal_number, &default_action, nullptr, kKernelSigsetSize);
  syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &only, nullptr, kKernelSigsetSize);
  kill(getpid(), signal_number);
  // Signals whose default action does not end a process land here, and so
  // does every signal when the launcher is PID 1 of a namespace.
  std::exit(kSignalExitBase + signal_number);
}

}  // namespace

void EndLikeChild(int wait_status) {
  if (WIFSIGNALED(wait_status)) DieBySignal(WTERMSIG(wait_status));
  std::exit(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : EXIT_FAILURE);
}
