// Test support: a throw-away directory tree holding a launcher and a
// stand-in Java program, and a way to run programs in it as a user would.
#ifndef TESTS_SANDBOX_H_
#define TESTS_SANDBOX_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

  void MakeDirs(std::string_view relative) const;
  void WriteFile(std::string_view relative, std::string_view content, mode_t mode = 0644) const;
  // Copies the launcher under test to `relative` and returns its absolute path.
  std::string InstallLauncher(std::string_view relative = "app/launcher") const;
  // Copies the stand-in Java program to `relative` and returns its absolute path.
  std::string InstallJava(std::string_view relative) const;

  // Where the stand-in records how it was started (FAKE_JAVA_RECORD).
  std::string RecordDir() const { return Path("record"); }
  std::optional<std::string> Recorded(std::string_view name) const;
  // A record of NUL-ended entries (argv, environ), split.
  std::vector<std::string> RecordedList(std::string_view name) const;
  bool JavaStarted() const { return Recorded("argv").has_value(); }
  // Waits until the stand-in has written `name`; false after a few seconds.
  bool AwaitRecord(std::string_view name) const;

  // The environment the tests give the launcher: PATH holds only the
  // sandbox's path-bin directory, and the stand-in's record directory.
  std::vector<std::string> BaseEnvironment() const;

 private:
  std::string root_;
};

struct RunOptions {
  std::string cwd;
  std::vector<std::string> args;         // after argument 0
  std::vector<std::string> environment;  // exactly the child's environment
  std::function<void()> prepare;         // runs in the child before exec
  bool controlling_terminal = false;     // start in a new session on a pseudo-terminal;
                                         // otherwise in a process group of its own
  std::vector<std::string> wrapper{};    // a native command that starts the program, e.g. unshare
};

struct RunResult {
  int wait_status = 0;
  std::string out;
  std::string err;
};

// Starts a launcher as a user would; through the emulator the tests were
// configured with (LAUNCHER_EMULATOR), if any.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const RunOptions& options);
  ~RunningProgram();
  pid_t Pid() const { return pid_; }
  // Types bytes on the pseudo-terminal (with controlling_terminal).
  void Type(std::string_view keys) const;
  // Closes the pseudo-terminal's master side, as a terminal window that goes away.
  void HangUp();
  // Collects the output and waits for the end. A program still running after
  // the deadline is killed with its process group, and the wait fails.
  RunResult Finish(int deadline_seconds = 20);

 private:
  [[noreturn]] void KillAfterDeadline(int deadline_seconds);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int terminal_fd_ = -1;
};

RunResult RunProgram(const std::string& program, const RunOptions& options);

bool ExitedWith(const RunResult& result, int status);

// The failure line of a whole, well-shaped failure report: the header with the
// raise address, the failure, address lines (the first repeating the header's;
// none of them 0), an empty line. Nothing when `report` is not one.
std::optional<std::string> FailureLineOf(std::string_view report);

// Whether the launcher under test runs through an emulator (LAUNCHER_EMULATOR).
bool LauncherUnderEmulator();

#endif  // TESTS_SANDBOX_H_
