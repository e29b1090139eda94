// The floor of the launcher's design: start a program, wait for it, end with its status.
//
//   spawn_wait PROGRAM [ARG...]
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

int main(int argc, char** argv) {
  pid_t pid = 0;
  if (argc < 2 || posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
    return 127;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return 127;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
