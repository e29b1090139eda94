#include "process/process.h"

#include <errno.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "launcher/exception.h"
#include "process/signal_relay.h"

extern char** environ;

namespace {

// Status of a child whose exec failed; the launcher reports the exec error
// itself, so this number is never shown.
constexpr int kExecFailedStatus = 127;

bool ExistsAsNonDirectory(const std::string& path) {
  // A name with a NUL byte cannot be passed to the system whole.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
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

// Shared between the launcher and the child it creates: the child borrows the
// launcher's memory until it has called exec, as with vfork.
struct ChildStart {
  const char* path;
  char* const* argv;
  const SignalRelay* relay;
  int exec_error;
};

// Left uninstrumented: AddressSanitizer cannot follow a child running on a
// borrowed stack, and would write its complaints into the application's stderr.
__attribute__((no_sanitize("address"))) int RunChild(void* arg) {
  auto* start = static_cast<ChildStart*>(arg);
  if (start->relay != nullptr) start->relay->RestoreInChild();
  execve(start->path, start->argv, environ);
  start->exec_error = errno;
  _exit(kExecFailedStatus);
}

// The child's stack until exec; the launcher is suspended meanwhile.
alignas(64) unsigned char g_child_stack[256 * 1024];

// Like vfork: returns once the child has exec'd or ended, which lets the
// child hand back its exec error through shared memory without a pipe.
pid_t StartChild(ChildStart& start) {
  return clone(RunChild, g_child_stack + sizeof g_child_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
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
  const std::optional<std::string> path = FindProgram(Executable, getenv("PATH"));
  if (!path) throw EProcess("Executable not found: \"" + Executable + "\"");
  const std::vector<char*> argv = ArgumentVector(Executable, Parameters);

  std::optional<SignalRelay> relay;
  if (Options.Contains(poWaitOnExit)) relay.emplace();

  ChildStart start{path->c_str(), argv.data(), relay ? &*relay : nullptr, 0};
  pid_ = StartChild(start);
  if (pid_ < 0) throw EProcess("Failed to Fork process");
  if (start.exec_error != 0) {
    ReapFailedChild(pid_);
    throw EProcess("Failed to execute \"" + Executable + "\": " + std::strerror(start.exec_error));
  }
  if (relay) wait_status_ = relay->WaitFor(pid_);
}
