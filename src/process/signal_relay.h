// While the launcher waits for its child, passes on to the child the
// termination signals that were meant for the launcher alone, and reaps every
// child that ends (as PID 1 the launcher inherits the namespace's orphans).
#ifndef PROCESS_SIGNAL_RELAY_H_
#define PROCESS_SIGNAL_RELAY_H_

#include <signal.h>
#include <sys/types.h>

class SignalRelay {
 public:
  // Blocks the relayed signals and SIGCHLD so that none is lost between the
  // child's start and the wait; they are taken with sigwaitinfo.
  SignalRelay();
  // Gives back the SIGCHLD disposition. The relayed signals stay blocked: the
  // launcher ends right after its child, and a signal that arrives in between
  // must not replace the child's status with a death of its own.
  ~SignalRelay();
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  // In the child between creation and exec: undoes what the relay changed,
  // so that the program starts with the launcher's original signal state.
  // Async-signal-safe.
  void RestoreInChild() const;

  // Blocks until `child` has ended and returns its waitpid(2) status.
  int WaitFor(pid_t child) const;

 private:
  bool IsMeantForLauncherAlone(int signal_number, const siginfo_t& info) const;

  sigset_t original_mask_;
  sigset_t waited_;  // SIGCHLD and the relayed signals that were not ignored
  bool sigchld_was_ignored_ = false;
  bool leads_session_ = false;
};

#endif  // PROCESS_SIGNAL_RELAY_H_
