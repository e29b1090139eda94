#include "process/process.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "exception/exception.h"
#include "process/signal_relay.h"

extern char** environ;

namespace {

// Status of a child whose exec failed; the launcher reports the exec error
// itself, so this number is never shown.
constexpr int kExecFailedStatus = 127;

// Execute has refused a name with a NUL byte before any lookup.
bool ExistsAsNonDirectory(const std::string& path) {
  if (path.empty()) return false;
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::vector<char*> ArgumentVector(const std::string& executable,
                                  const std::vector<std::string>& parameters) {
  std::vector<char*> argv;
  argv.reserve(parameters.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& parameter : parameters) {
    if (parameter.empty()) break;  // an empty parameter ends the list
    argv.push_back(const_cast<char*>(parameter.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

// What the child needs between its creation and exec.
struct ChildStart {
  const char* path;
  char* const* argv;
  const SignalRelay* relay;
  pid_t launcher;
  int error_pipe;  // write end, close-on-exec: end of file means exec succeeded
};

// Left uninstrumented: AddressSanitizer cannot follow a child running on a
// borrowed stack, and would write its complaints into the application's stderr.
__attribute__((no_sanitize("address"))) int RunChild(void* arg) {
  const auto* start = static_cast<const ChildStart*>(arg);
  if (start->relay != nullptr) start->relay->RestoreInChild();
  // Java is told to end when the launcher dies, whatever kills it. A sandbox
  // that refuses prctl gets Java without that guard: the application matters
  // more. A launcher that died before this line would not be there to notice
  // its child's end, so Java is not started for it.
  static_cast<void>(prctl(PR_SET_PDEATHSIG, SIGTERM));
  if (getppid() != start->launcher) _exit(kExecFailedStatus);
  execve(start->path, start->argv, environ);
  const int error = errno;
  // A pipe rather than shared memory: emulators and checkers run this clone
  // as a plain fork. Nothing is left to do if the write fails.
  while (write(start->error_pipe, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(kExecFailedStatus);
}

// The child's stack until exec; the launcher is suspended meanwhile.
alignas(64) unsigned char g_child_stack[256 * 1024];

// Like vfork: returns once the child has exec'd or ended, so the launcher
// copies no page tables for a child that replaces its image at once.
pid_t StartChild(ChildStart& start) {
  return clone(RunChild, g_child_stack + sizeof g_child_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
}

// The child's exec error, or 0 once exec has closed the pipe's write end.
int ReadExecError(int read_end) {
  int error = 0;
  ssize_t n;
  while ((n = read(read_end, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Closing a pipe end loses no data, so a failure there changes nothing.
void ClosePipeEnd(int fd) { static_cast<void>(close(fd)); }

// The index (from 1) of the first parameter that cannot reach the program
// whole: the system ends every argument at its first NUL byte.
size_t ParameterWithNul(const std::vector<std::string>& parameters) {
  for (size_t i = 0; i < parameters.size() && !parameters[i].empty(); ++i) {
    if (parameters[i].find('\0') != std::string::npos) return i + 1;
  }
  return 0;
}

std::string FailedToExecute(const std::string& executable, const std::string& reason) {
  return "Failed to execute \"" + executable + "\": " + reason;
}

// The name with each NUL byte written as \0: a terminal shows nothing for the
// byte, and the name would read as one that exists.
std::string WithNulsShown(const std::string& name) {
  std::string shown;
  for (const char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return shown;
}

void ReapFailedChild(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<std::string> FindProgram(const std::string& name, const char* search_path) {
  if (ExistsAsNonDirectory(name)) return name;
  if (search_path == nullptr) return std::nullopt;
  std::string_view rest = search_path;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (entry.empty()) continue;  // an empty entry does not stand for the working directory
    std::string candidate(entry);
    std::replace(candidate.begin(), candidate.end(), '\\', '/');
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (ExistsAsNonDirectory(candidate)) return candidate;
  }
  return std::nullopt;
}

void TProcess::Execute() {
  // The system would end the name at the NUL byte and run another program.
  if (Executable.find('\0') != std::string::npos) {
    throw EProcess(FailedToExecute(WithNulsShown(Executable), "the program name contains a NUL byte"));
  }
  const std::optional<std::string> path = FindProgram(Executable, getenv("PATH"));
  if (!path) throw EProcess("Executable not found: \"" + Executable + "\"");
  if (const size_t bad = ParameterWithNul(Parameters)) {
    throw EProcess(FailedToExecute(Executable, "argument " + std::to_string(bad) + " contains a NUL byte"));
  }
  const std::vector<char*> argv = ArgumentVector(Executable, Parameters);

  std::optional<SignalRelay> relay;
  if (Options.Contains(poWaitOnExit)) relay.emplace();
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) throw EProcess("Failed to Fork process");
  ChildStart start{path->c_str(), argv.data(), relay ? &*relay : nullptr, getpid(), error_pipe[1]};
  pid_ = StartChild(start);
  ClosePipeEnd(error_pipe[1]);
  if (pid_ < 0) {
    ClosePipeEnd(error_pipe[0]);
    throw EProcess("Failed to Fork process");
  }
  const int exec_error = ReadExecError(error_pipe[0]);
  ClosePipeEnd(error_pipe[0]);
  if (exec_error != 0) {
    ReapFailedChild(pid_);
    throw EProcess(FailedToExecute(Executable, std::strerror(exec_error)));
  }
  if (relay) wait_status_ = relay->WaitFor(pid_);
}
