// TProcess: starts a program as a child process that shares the launcher's
// standard streams, environment and working directory, and waits for it.
#ifndef PROCESS_PROCESS_H_
#define PROCESS_PROCESS_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

enum TProcessOption : unsigned {
  poWaitOnExit,  // Execute returns only once the child has ended
};

class TProcessOptions {
 public:
  bool Contains(TProcessOption option) const { return (bits_ & Bit(option)) != 0; }
  TProcessOptions& operator+=(TProcessOption option) {
    bits_ |= Bit(option);
    return *this;
  }

 private:
  static unsigned Bit(TProcessOption option) { return 1u << option; }
  unsigned bits_ = 0;
};

class TProcess {
 public:
  std::string Executable;               // program to run, and the child's argument 0
  std::vector<std::string> Parameters;  // arguments; an empty one ends the list
  TProcessOptions Options;

  // Starts the child. Raises EProcess when it cannot be started: the program
  // is not found, its name or an argument holds a NUL byte, the child cannot
  // be created, or the program cannot be run.
  // With poWaitOnExit, waits for the child's end, passing on to it the
  // termination signals sent to the launcher alone.
  void Execute();

  pid_t ProcessId() const { return pid_; }
  // The child's status as waitpid(2) reports it; valid after a waited Execute.
  int WaitStatus() const { return wait_status_; }

 private:
  pid_t pid_ = -1;
  int wait_status_ = 0;
};

// Finds the program to run for `name`: `name` itself (relative to the working
// directory) if a non-directory exists there, else the first entry of
// `search_path` (':'-separated, '\' read as '/', empty entries skipped) under
// which one exists. Only existence is tested, not permission to execute.
// `name` holds no NUL byte: Execute refuses such a name before looking it up.
std::optional<std::string> FindProgram(const std::string& name, const char* search_path);

#endif  // PROCESS_PROCESS_H_
