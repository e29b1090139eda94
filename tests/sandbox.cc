#include "tests/sandbox.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>

namespace {

// Reads errno, so it must be called before another library call can change the value.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string ReadWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  std::string content;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
  close(fd);
  return content;
}

void CopyFile(const std::string& from, const std::string& to, mode_t mode) {
  const std::string content = ReadWholeFile(from);
  const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    Fail("write " + to);
  }
  close(fd);
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

// The pointers borrow from `strings`, which must outlive the result and stay unmodified. The
// closing null pointer is the end mark execve needs.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The launcher under test may be built for another machine, and then runs
// through an emulator that takes the program and its arguments after its own name.
constexpr std::string_view kEmulator = LAUNCHER_EMULATOR;

// The wrapper comes first because it is a native command that must not itself run under the
// emulator: wrapper, emulator, program, arguments. Whatever ends up first is the file that gets
// executed.
std::vector<std::string> CommandLine(const std::string& program, const RunOptions& options) {
  std::vector<std::string> command = options.wrapper;
  if (!kEmulator.empty()) command.emplace_back(kEmulator);
  command.push_back(program);
  command.insert(command.end(), options.args.begin(), options.args.end());
  return command;
}

// qemu-user hands its environment to the program it runs in reverse order;
// reversed once more, the launcher sees the environment as the test gave it.
std::vector<std::string> EnvironmentToPass(std::vector<std::string> environment) {
  if (!kEmulator.empty()) std::reverse(environment.begin(), environment.end());
  return environment;
}

// qemu-user announces every death of its program by a core-dumping signal on
// standard error ("qemu: uncaught target signal 6 (Aborted) - core dumped"),
// even when no core is written: that line is the emulator's, not the launcher's.
void DropEmulatorDeathNotice(std::string& err) {
  static const std::regex notice("qemu: uncaught target signal [0-9]+ \\([^)\n]*\\) - core dumped\n$");
  std::smatch match;
  // Erasing with a position alone drops everything from the notice to the end of the text.
  if (!kEmulator.empty() && std::regex_search(err, match, notice)) err.erase(match.position(0));
}

// qemu-user moves the program's real-time signals above the two that the host's
// C library keeps for itself (the program's 32 is the host's 34): an end by one
// of them is given back under the program's own number.
int ProgramWaitStatus(int wait_status) {
  if (kEmulator.empty() || !WIFSIGNALED(wait_status) || WTERMSIG(wait_status) < SIGRTMIN) return wait_status;
  // With SIGRTMIN at 34 and __SIGRTMIN at 32 the shift is 2, so an end by the host's 35 is given
  // back as 33. Only the low seven bits hold the signal; the mask keeps the core-dump flag above
  // them.
  return (wait_status & ~0x7f) | (WTERMSIG(wait_status) - (SIGRTMIN - __SIGRTMIN));
}

}  // namespace

Sandbox::Sandbox() {
  // An empty TMPDIR counts as unset; otherwise the tree would be created directly under "/".
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/launcher-test-XXXXXX";
  // mkdtemp replaces the X's in place, so root_ can be taken from `pattern` only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  root_ = pattern;
  MakeDirs("record");
  MakeDirs("path-bin");
}

// FTW_DEPTH visits a directory after its contents, when it is empty and can be removed. FTW_PHYS
// keeps the walk from following symbolic links, so a link to something outside the tree is removed
// and its target is left alone.
Sandbox::~Sandbox() { nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

// Creates one level per round: "jdk/bin" makes <root>/jdk, then <root>/jdk/bin, and stops when
// start reaches 8, past the size of 7. Levels that exist already are accepted, so calls may
// overlap.
void Sandbox::MakeDirs(std::string_view relative) const {
  std::string path = root_;
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t slash = relative.find('/', start);
    const size_t end = slash == std::string_view::npos ? relative.size() : slash;
    path += '/';
    path += relative.substr(start, end - start);
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir " + path);
    start = end + 1;
  }
}

// The parent directory must exist already. `mode` counts only when the file is created, and the
// umask applies to it.
void Sandbox::WriteFile(std::string_view relative, std::string_view content, mode_t mode) const {
  const std::string path = Path(relative);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    Fail("write " + path);
  }
  close(fd);
}

static void MakeParentDirs(const Sandbox& sandbox, std::string_view relative) {
  const size_t slash = relative.rfind('/');
  if (slash != std::string_view::npos) sandbox.MakeDirs(relative.substr(0, slash));
}

std::string Sandbox::InstallLauncher(std::string_view relative) const {
  MakeParentDirs(*this, relative);
  CopyFile(LAUNCHER_PATH, Path(relative), 0755);
  return Path(relative);
}

std::string Sandbox::InstallJava(std::string_view relative) const {
  MakeParentDirs(*this, relative);
  CopyFile(FAKE_JAVA_PATH, Path(relative), 0755);
  return Path(relative);
}

// An absent record gives nullopt, an empty one an empty string; JavaStarted and AwaitRecord rely
// on that difference.
std::optional<std::string> Sandbox::Recorded(std::string_view name) const {
  const std::string path = RecordDir() + "/" + std::string(name);
  if (access(path.c_str(), F_OK) != 0) return std::nullopt;
  return ReadWholeFile(path);
}

std::vector<std::string> Sandbox::RecordedList(std::string_view name) const {
  std::vector<std::string> entries;
  const std::string content = Recorded(name).value_or("");
  // Empty entries are kept: "a\0\0b\0" gives "a", "" and "b".
  for (size_t start = 0; start < content.size();) {
    const size_t end = content.find('\0', start);
    entries.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

bool Sandbox::AwaitRecord(std::string_view name) const {
  // A thousand looks 10 ms apart: it gives up after 10 s at the earliest.
  for (int i = 0; i < 1000; ++i) {
    if (Recorded(name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> Sandbox::BaseEnvironment() const {
  return {"PATH=" + Path("path-bin"), "FAKE_JAVA_RECORD=" + RecordDir()};
}

RunningProgram::RunningProgram(const std::string& program, const RunOptions& options) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) Fail("pipe2");
  std::string terminal_name;
  if (options.controlling_terminal) {
    // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
    terminal_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_fd_ < 0 || grantpt(terminal_fd_) != 0 || unlockpt(terminal_fd_) != 0) Fail("posix_openpt");
    terminal_name = ptsname(terminal_fd_);
  }
  // `command` and `environment` are named variables because argv and envp point into their strings
  // until the exec. Building them before the fork spares the child that work.
  const std::vector<std::string> command = CommandLine(program, options);
  std::vector<char*> argv = CStrings(command);
  const std::vector<std::string> environment = EnvironmentToPass(options.environment);
  std::vector<char*> envp = CStrings(environment);

  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  // The child leaves only through execve or _exit: returning or throwing here would run the test's
  // own code and destructors, including the sandbox's removal, a second time.
  if (pid_ == 0) {
    if (options.controlling_terminal) {
      // A session leader that opens a terminal makes it its controlling one.
      setsid();
      const int terminal = open(terminal_name.c_str(), O_RDWR);
      if (terminal < 0) _exit(126);
      // All three streams go to the terminal, so the pipes carry nothing in this mode and Finish
      // returns empty output.
      dup2(terminal, 0);
      dup2(terminal, 1);
      dup2(terminal, 2);
      if (terminal > 2) close(terminal);
    } else {
      setpgid(0, 0);  // so that a program that overruns its deadline goes with its children
      const int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (null_fd > 2) close(null_fd);
    }
    // Has to follow the dup2 calls, which still need the pipe ends. It also closes the child's
    // copy of the terminal's master side.
    close_range(3, ~0u, 0);  // the launcher starts with the standard streams alone
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.prepare) options.prepare();
    // execve does not search PATH, so the first word of the command must be a path to the file.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held these write ends, Finish would never see the end of either stream.
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

// The group exists only once the child has run setpgid or setsid; the second kill reaches a child
// that has not got that far. The wait then leaves no zombie behind.
static void KillGroupAndReap(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

RunningProgram::~RunningProgram() {
  // After Finish the pid is -1, so a number the system may have given to another process is not
  // signalled.
  if (pid_ > 0) KillGroupAndReap(pid_);
  for (int fd : {out_fd_, err_fd_, terminal_fd_}) {
    if (fd >= 0) close(fd);
  }
}

void RunningProgram::Type(std::string_view keys) const {
  if (write(terminal_fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) Fail("type");
}

void RunningProgram::KillAfterDeadline(int deadline_seconds) {
  KillGroupAndReap(pid_);
  // Cleared before the throw, because the destructor would otherwise signal and wait for the
  // reaped pid again.
  pid_ = -1;
  throw std::runtime_error("still running after " + std::to_string(deadline_seconds) + " s; killed");
}

void RunningProgram::HangUp() {
  close(terminal_fd_);
  terminal_fd_ = -1;
}

// Drains both streams before waiting, since a program blocked on a full pipe would never end. The
// streams end only when every holder of the write ends has closed them, so descendants that
// inherited them are waited for too. One deadline covers both phases.
RunResult RunningProgram::Finish(int deadline_seconds) {
  RunResult result;
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds);
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is held at 0 or above because poll takes a negative timeout as no limit.
    const int ready = poll(fds, 2, static_cast<int>(std::max<long>(left.count(), 0)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    if (ready == 0) KillAfterDeadline(deadline_seconds);
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, since a hang-up is reported without POLLIN once the data is
      // gone.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        // poll skips negative descriptors, so an ended stream no longer wakes the loop. The member
        // out_fd_ or err_fd_ keeps its value for the destructor to close.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  // A program may close its streams and run on, so the wait polls with WNOHANG to keep to the
  // deadline.
  for (;;) {
    const pid_t ended = waitpid(pid_, &result.wait_status, WNOHANG);
    if (ended == pid_) break;
    if (ended < 0 && errno != EINTR) Fail("waitpid");
    if (std::chrono::steady_clock::now() > deadline) KillAfterDeadline(deadline_seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pid_ = -1;
  result.wait_status = ProgramWaitStatus(result.wait_status);
  DropEmulatorDeathNotice(result.err);
  return result;
}

RunResult RunProgram(const std::string& program, const RunOptions& options) {
  return RunningProgram(program, options).Finish();
}

// An end by a signal matches no status.
bool ExitedWith(const RunResult& result, int status) {
  return WIFEXITED(result.wait_status) && WEXITSTATUS(result.wait_status) == status;
}

namespace {

constexpr size_t kAddressDigits = 16;

// The address in `line` between `prefix` and `suffix`, if it is one.
std::optional<std::string_view> AddressIn(std::string_view line, std::string_view prefix, std::string_view suffix) {
  // The exact length is checked first: with prefix "  $" and no suffix a line must have 3 + 16 + 0
  // = 19 characters. That also keeps the substr below within bounds.
  if (line.size() != prefix.size() + kAddressDigits + suffix.size() || !line.starts_with(prefix) ||
      !line.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view address = line.substr(prefix.size(), kAddressDigits);
  if (address.find_first_not_of("0123456789ABCDEF") != std::string_view::npos) return std::nullopt;
  if (address.find_first_not_of('0') == std::string_view::npos) return std::nullopt;  // no code lies at 0
  return address;
}

}  // namespace

// By hand: a regular expression recurses per byte and overflows the stack on a long report.
std::optional<std::string> FailureLineOf(std::string_view report) {
  std::vector<std::string_view> lines;
  for (std::string_view rest = report; !rest.empty();) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // an unended line
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  // The shortest report has four lines: header, failure, the repeated address and the empty line.
  // The size test also guards back() when the report is empty.
  if (lines.size() < 4 || !lines.back().empty()) return std::nullopt;
  const auto header = AddressIn(lines[0], "An unhandled exception occurred at $", ":");
  // A third line that is no address gives nullopt, which differs from the header's address and is
  // refused as well.
  if (!header || AddressIn(lines[2], "  $", "") != header) return std::nullopt;
  // The bound leaves out the closing empty line; with exactly four lines there is nothing more to
  // check.
  for (size_t i = 3; i + 1 < lines.size(); ++i) {
    if (!AddressIn(lines[i], "  $", "")) return std::nullopt;
  }
  return std::string(lines[1]);
}

bool LauncherUnderEmulator() { return !kEmulator.empty(); }
