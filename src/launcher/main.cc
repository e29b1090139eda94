// Entry point: everything that leaves the launch sequence ends in the
// failure report and exit status 217.
#include <sys/auxv.h>

#include "exception/exception.h"
#include "launcher/exit_mirror.h"
#include "launcher/failure_report.h"
#include "launcher/launch_sequence.h"

namespace {

// Installed set-user-ID or set-group-ID (or with file capabilities), the
// launcher would run whatever the caller's "init.ini" names with the owner's
// rights. The kernel's secure-execution flag covers every such case.
void RefuseRaisedPrivileges() {
  if (getauxval(AT_SECURE) != 0) {
    throw ELaunchRefused("Will not run with raised privileges (set-user-ID, set-group-ID or file capabilities)");
  }
}

}  // namespace

int main() {  // the launcher's own arguments are ignored
  try {
    RefuseRaisedPrivileges();
    EndLikeChild(RunLaunchSequence());
  } catch (...) {
    ReportCurrentFailureAndExit();
  }
}
