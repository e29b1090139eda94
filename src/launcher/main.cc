// Entry point: everything that leaves the launch sequence ends in the
// failure report and exit status 217.
#include "launcher/exit_mirror.h"
#include "launcher/failure_report.h"
#include "launcher/launch_sequence.h"

int main() {  // the launcher's own arguments are ignored
  try {
    EndLikeChild(RunLaunchSequence());
  } catch (...) {
    ReportCurrentFailureAndExit();
  }
}
