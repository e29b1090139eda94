// Ends the launcher the way its child ended, so that a shell, a script or a
// desktop session sees the application's own result.
#ifndef LAUNCHER_EXIT_MIRROR_H_
#define LAUNCHER_EXIT_MIRROR_H_

// `wait_status` as waitpid(2) reported it. A child killed by a signal makes
// the launcher kill itself with the same signal (without a core dump of its
// own); should it survive, it exits with 128 + the signal number.
[[noreturn]] void EndLikeChild(int wait_status);

#endif  // LAUNCHER_EXIT_MIRROR_H_
