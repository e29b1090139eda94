// Start-up benchmark for the launcher.
//
// Measures the wall time of one start (posix_spawn + waitpid, timed with
// CLOCK_MONOTONIC) of the same program started three ways, interleaved round
// by round so that drifts in machine load hit all three alike:
//
//   direct    the program itself, with the arguments the launcher passes;
//   launcher  the launcher, with init.ini in its working directory naming a
//             Java home whose bin/java is the program;
//   sh        a /bin/sh script that execs the program with the same arguments.
//
// Two programs are measured: a tiny static stand-in for Java (startup_stub),
// over many rounds, and the real Java runtime starting a tiny class with the
// JavaFX modules resolved, over a few rounds. It also reports the launcher's
// peak resident memory and the size and linkage of the launcher binary, and
// compares all figures with the launcher's targets.
//
// Usage: startup_bench --launcher FILE --stub FILE [options]; see usage().

#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// ---------------------------------------------------------------------------
// Targets

constexpr double kStandInLauncherVsDirect = 2.1;
// An upper limit on launcher median divided by sh median, so the launcher has to be clearly faster
// than the script: with sh at 500 us it may take at most 300 us.
constexpr double kStandInLauncherVsSh = 0.6;
constexpr double kJvmLauncherVsDirect = 1.03;
// In KiB, the unit the kernel uses for VmHWM, so the parsed number is compared without conversion.
constexpr long kPeakRssKiB = 1024;
constexpr long long kBinaryBytes = 1024 * 1024;

// One comma-separated argument without spaces, given to both java and javac as the value of
// --add-modules.
constexpr const char* kFxModules =
    "javafx.base,javafx.controls,javafx.fxml,javafx.graphics,javafx.media,javafx.swing,javafx.web";
// Used as the class name, the source file name, the third line of init.ini and the last Java
// argument; these have to agree for Java to find the class.
constexpr const char* kMainClass = "BenchHello";

// ---------------------------------------------------------------------------
// Small helpers

// The temporary folder of this run, removed when the run fails (unless --keep).
std::string g_cleanup_dir;

// Declared ahead of its definition because die() needs it.
void remove_tree(const std::string& dir);

// Exits with status 2, which keeps a benchmark that could not run apart from the status 1 that
// --check gives for a missed target.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "startup_bench: %s\n", message.c_str());
  if (!g_cleanup_dir.empty()) {
    // The global is emptied before the removal, so the folder is claimed once; the local copy
    // keeps the path for remove_tree().
    const std::string dir = std::exchange(g_cleanup_dir, std::string());
    // The process may be standing inside the folder it is about to delete, so it moves to the root
    // first; if that fails the folder is left in place.
    if (::chdir("/") == 0) {
      remove_tree(dir);
    }
  }
  std::exit(2);
}

// Reads errno at the moment of the call, so use it directly after the failing call, before other
// library calls can change the value.
std::string errno_text() { return std::strerror(errno); }

// Adds a slash unless dir already ends in one: "/usr/" and "lib" give "/usr/lib". An empty dir
// gives a path at the root, "/lib", not a relative one.
std::string join_path(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') {
    return dir + name;
  }
  return dir + "/" + name;
}

// Reads the bytes unchanged, including NULs, which matters for the ELF image and for the recorded
// argument lists. A file that cannot be opened ends the run.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    die("cannot read " + path);
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& content, mode_t mode) {
  {
    // The inner block closes the stream before the chmod below and before a caller executes the
    // file; Linux refuses to execute a file that is still open for writing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(content.data(), static_cast<std::streamsize>(content.size()))) {
      die("cannot write " + path);
    }
  }
  // Sets the mode explicitly, so the result depends neither on the umask nor on the mode the
  // stream created the file with.
  if (::chmod(path.c_str(), mode) != 0) {
    die("cannot chmod " + path + ": " + errno_text());
  }
}

// Creates one level only: the parent has to exist already, and a path that already exists is an
// error that ends the run.
void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) {
    die("cannot create " + path + ": " + errno_text());
  }
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // The regular-file test is needed because directories usually carry execute permission too and
  // would pass access() alone.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Resolves against the current working directory, so it has to run before main changes directory;
// the launcher is read again for the real Java part, after that change. Symbolic links are
// resolved as well, and a path that does not exist ends the run.
std::string absolute(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    die("cannot resolve " + path + ": " + errno_text());
  }
  // realpath() with a null buffer allocates the result with malloc, so it is copied into a string
  // and then released with free().
  std::string result(resolved);
  std::free(resolved);
  return result;
}

void change_dir(const std::string& dir) {
  if (::chdir(dir.c_str()) != 0) {
    die("cannot enter " + dir + ": " + errno_text());
  }
}

// Makes one shell word out of any text by wrapping it in single quotes, inside which the shell
// expands nothing. A single quote in the text closes the word, adds an escaped quote and reopens
// it: it's becomes 'it'\''s'. An empty string becomes '', which still counts as an argument.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

void remove_tree(const std::string& dir) {
  // Only ever called on the directory made by mkdtemp() below.
  const std::string command = "rm -rf -- " + sh_quote(dir);
  // A failed removal is reported and not passed to die(), because die() itself calls this
  // function.
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "startup_bench: could not remove %s\n", dir.c_str());
  }
}

long long now_ns() {
  timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The seconds are widened before the multiplication so that the product is computed in 64 bits:
  // 2 s and 5 ns give 2000000005.
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Reads "VmHWM:   1234 kB" from /proc/<pid>/status; nullopt when absent.
std::optional<long> parse_hwm_kib(const std::string& text) {
  const auto pos = text.find("VmHWM:");
  if (pos == std::string::npos) {
    return std::nullopt;
  }
  // Skips the 6 characters of "VmHWM:"; strtol then passes over the blanks and stops at the unit,
  // so "VmHWM:   1234 kB" yields 1234.
  return std::strtol(text.c_str() + pos + 6, nullptr, 10);
}

// Gives nullopt when the status file cannot be opened or has no VmHWM line, as for a process that
// has exited but is not yet reaped. The caller treats that as no reading, not as an error.
std::optional<long> read_hwm_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) {
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_hwm_kib(text);
}

// Decodes a raw status from waitpid(), not an exit code: the WIF macros decide which of the two
// values inside it is meaningful.
std::string describe_status(int status) {
  if (WIFEXITED(status)) {
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return "wait status " + std::to_string(status);
}

// ---------------------------------------------------------------------------
// Commands and spawning

// A command line prepared once so that the timed loop allocates nothing.
class Command {
 public:
  // args_ owns the text and argv_ holds pointers into it, ended by the null pointer posix_spawn
  // requires. The pointers are taken only after args_ has its final contents; changing args_ later
  // would leave them dangling. The list needs at least one entry, since path() reads the first.
  Command(std::string label, std::vector<std::string> argv) : label_(std::move(label)), args_(std::move(argv)) {
    for (auto& a : args_) {
      argv_.push_back(a.data());
    }
    argv_.push_back(nullptr);
  }
  // Copies the strings and builds a fresh pointer array by delegating to the main constructor. A
  // memberwise copy would leave argv_ pointing into the other object's strings. Declaring this
  // also suppresses the implicit move, so vectors and AppFolder copy commands through here.
  Command(const Command& other) : Command(other.label_, other.args_) {}
  Command& operator=(const Command&) = delete;

  const std::string& label() const { return label_; }
  const char* path() const { return args_.front().c_str(); }
  char* const* argv() const { return argv_.data(); }
  const std::vector<std::string>& args() const { return args_; }

 private:
  std::string label_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

// An environment: the benchmark's own, less the stand-in's report switches,
// plus optional extra entries.
class Environment {
 public:
  explicit Environment(const std::vector<std::string>& extra = {}) {
    // Compares the 11 characters of the prefix, so every variable starting with it is dropped. A
    // switch left in the caller's environment therefore cannot reach the timed runs; only entries
    // passed as extra can.
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "BENCH_STUB_", 11) != 0) {
        entries_.emplace_back(*e);
      }
    }
    entries_.insert(entries_.end(), extra.begin(), extra.end());
    // Pointers are collected after the last insertion, because growing entries_ may move the
    // strings and invalidate earlier pointers.
    for (auto& e : entries_) {
      pointers_.push_back(e.data());
    }
    pointers_.push_back(nullptr);
  }
  // Copying is disabled because the copied pointers would still refer to the strings of the source
  // object.
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Starts children with standard output sent to /dev/null (standard input and
// standard error are shared, so failure reports stay visible).
class Spawner {
 public:
  Spawner() {
    if (posix_spawn_file_actions_init(&actions_) != 0 ||
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
      die("cannot prepare spawn file actions");
    }
  }
  ~Spawner() { posix_spawn_file_actions_destroy(&actions_); }
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // Returns without waiting, so the caller has to reap the pid, as time_once(), run_once() and
  // polled_peak_rss() do. The path is used as given, with no search of PATH.
  pid_t start(const Command& command, const Environment& env) const {
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, command.path(), &actions_, nullptr, command.argv(), env.get());
    if (rc != 0) {
      // posix_spawn returns the error number instead of setting errno, hence strerror(rc) and not
      // errno_text().
      die("cannot start " + std::string(command.path()) + ": " + std::strerror(rc));
    }
    return pid;
  }

  // Ends the whole benchmark unless the child exited normally with status 0, so a failed start,
  // which could be misleadingly quick, does not enter the samples.
  static void expect_success(const Command& command, pid_t pid, int status) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      die(command.label() + " (" + command.path() + ", pid " + std::to_string(pid) + ") ended with " +
          describe_status(status));
    }
  }

  static int wait_for(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait while the child is still running; EINTR therefore means wait
    // again, and other errors are fatal.
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        die("waitpid: " + errno_text());
      }
    }
    return status;
  }

  // Wall time of one start, from spawn to reaped exit, in nanoseconds.
  long long time_once(const Command& command, const Environment& env) const {
    const long long t0 = now_ns();
    const pid_t pid = start(command, env);
    const int status = wait_for(pid);
    const long long t1 = now_ns();
    expect_success(command, pid, status);
    return t1 - t0;
  }

  // The untimed counterpart of time_once(), used for warm-up, for the checks and for running
  // javac; it returns only after the child has been reaped.
  void run_once(const Command& command, const Environment& env) const {
    const pid_t pid = start(command, env);
    expect_success(command, pid, wait_for(pid));
  }

 private:
  posix_spawn_file_actions_t actions_ {};
};

// ---------------------------------------------------------------------------
// Statistics

struct Summary {
  double median_us = 0;
  double min_us = 0;
  double p10_us = 0;
  double p90_us = 0;
  double mean_us = 0;
};

// Takes samples in ascending order, in nanoseconds, and returns microseconds, interpolating
// between neighbours. With 5 samples and p = 0.9 the position is 3.6, so the result is 0.4 of
// sorted[3] plus 0.6 of sorted[4]. An empty list gives 0.
double percentile(const std::vector<long long>& sorted, double p) {
  if (sorted.empty()) {
    return 0;
  }
  const double pos = p * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(pos);
  // Clamped to the last index, since p = 1 or a single sample would otherwise read one past the
  // end.
  const auto hi = std::min(lo + 1, sorted.size() - 1);
  const double frac = pos - static_cast<double>(lo);
  return (static_cast<double>(sorted[lo]) * (1 - frac) + static_cast<double>(sorted[hi]) * frac) / 1000.0;
}

Summary summarize(std::vector<long long> samples) {  // by value: sorted here
  std::sort(samples.begin(), samples.end());
  Summary s;
  s.median_us = percentile(samples, 0.5);
  s.min_us = percentile(samples, 0.0);
  s.p10_us = percentile(samples, 0.1);
  s.p90_us = percentile(samples, 0.9);
  long double total = 0;
  for (long long v : samples) {
    total += static_cast<long double>(v);
  }
  s.mean_us = samples.empty() ? 0 : static_cast<double>(total / static_cast<long double>(samples.size()) / 1000.0L);
  return s;
}

// Both vectors are indexed like the command list that was measured. The samples stay in round
// order, because summarize() sorts its own copy, and paired_median_ratio() depends on that order.
struct Measurement {
  std::vector<Summary> summaries;             // per command
  std::vector<std::vector<long long>> samples;  // per command, per round, in ns
};

// Runs the commands interleaved: every round starts each command once, the
// order rotating from round to round.
Measurement measure_interleaved(const Spawner& spawner, const std::vector<Command>& commands,
                                         const Environment& env, int warmup, int rounds, bool show_progress) {
  const std::size_t n = commands.size();
  for (int r = 0; r < warmup; ++r) {
    for (std::size_t k = 0; k < n; ++k) {
      // Adding the round number to the position rotates the order: with three commands, round 0
      // runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1. No command always runs first
      // or always follows the same neighbour across a round boundary.
      spawner.run_once(commands[(static_cast<std::size_t>(r) + k) % n], env);
    }
  }
  // The progress line relies on carriage returns to overwrite itself, so it is shown only when
  // standard error is a terminal.
  show_progress = show_progress && ::isatty(STDERR_FILENO) == 1;
  // About a hundred updates per run: 2000 rounds give a step of 20. The lower bound of 1 avoids a
  // remainder by zero below when there are fewer than 100 rounds.
  const int progress_step = std::max(1, rounds / 100);
  std::vector<std::vector<long long>> samples(n);
  for (auto& s : samples) {
    // Space for all rounds is set aside up front, so storing a sample does not reallocate between
    // timed starts.
    s.reserve(static_cast<std::size_t>(rounds));
  }
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = (static_cast<std::size_t>(r) + k) % n;
      samples[i].push_back(spawner.time_once(commands[i], env));
    }
    if (show_progress && ((r + 1) % progress_step == 0 || r + 1 == rounds)) {
      std::fprintf(stderr, "\r  round %d/%d", r + 1, rounds);
    }
  }
  if (show_progress) {
    // Overwrites the progress text with 30 blanks and returns to the first column, so the next
    // output starts on a clean line.
    std::fprintf(stderr, "\r%*s\r", 30, "");
  }
  Measurement result;
  for (const auto& s : samples) {
    result.summaries.push_back(summarize(s));
  }
  result.samples = std::move(samples);
  return result;
}

// Median over the rounds of the ratio of two cases timed in the same round;
// less sensitive than a ratio of medians to load that drifts during the run.
double paired_median_ratio(const Measurement& m, std::size_t numerator, std::size_t denominator) {
  std::vector<double> ratios;
  const auto& a = m.samples[numerator];
  const auto& b = m.samples[denominator];
  // Index r is the same round in both lists, which is what pairs the two times.
  for (std::size_t r = 0; r < a.size() && r < b.size(); ++r) {
    ratios.push_back(static_cast<double>(a[r]) / static_cast<double>(b[r]));
  }
  std::sort(ratios.begin(), ratios.end());
  if (ratios.empty()) {
    return 0;
  }
  const std::size_t mid = ratios.size() / 2;
  // An odd count has a middle element; an even one averages the two around the middle. Sorted
  // ratios 1.0, 1.2, 1.4 and 2.0 give mid = 2 and the result 1.3.
  return ratios.size() % 2 == 1 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
}

void print_table(const std::vector<Command>& commands, const std::vector<Summary>& summaries, bool in_ms) {
  // Summaries are held in microseconds, so milliseconds need a division by 1000 and microseconds
  // none. Both vectors have to be in the same order, as rows are matched by index.
  const double scale = in_ms ? 1000.0 : 1.0;
  const char* unit = in_ms ? "ms" : "us";
  std::printf("  %-10s %12s %12s %12s %12s %12s\n", "case", "median", "min", "p10", "p90", "mean");
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Summary& s = summaries[i];
    std::printf("  %-10s %9.3f %s %9.3f %s %9.3f %s %9.3f %s %9.3f %s\n", commands[i].label().c_str(),
                s.median_us / scale, unit, s.min_us / scale, unit, s.p10_us / scale, unit, s.p90_us / scale, unit,
                s.mean_us / scale, unit);
  }
}

// ---------------------------------------------------------------------------
// Target bookkeeping

struct Verdicts {
  int met = 0;
  int missed = 0;
  std::vector<std::string> missed_names;

  // Records one target. The names of missed targets are kept in the order checked, for the closing
  // line of the report.
  void check(const std::string& name, bool ok) {
    if (ok) {
      ++met;
    } else {
      ++missed;
      missed_names.push_back(name);
    }
  }
};

const char* verdict(bool ok) { return ok ? "PASS" : "FAIL"; }

// Takes the first three fields of the file, the averages over 1, 5 and 15 minutes, as text; if it
// cannot be read the fields stay empty and the run goes on.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void report_ratio(Verdicts& verdicts, const std::string& name, double value, double target) {
  // The limit itself passes. The comparison uses the unrounded value, so 2.1004 against 2.10 is
  // printed as 2.100 and still fails.
  const bool ok = value <= target;
  std::printf("  %-34s %7.3f   (target <= %.2f)  %s\n", name.c_str(), value, target, verdict(ok));
  verdicts.check(name, ok);
}

// ---------------------------------------------------------------------------
// ELF inspection of the launcher binary

struct BinaryFacts {
  long long size = 0;
  bool elf64 = false;
  bool has_interpreter = false;  // dynamically linked when true
  bool has_symtab = false;       // not stripped when true
};

// Works on the raw bytes of the file. If it is too short for an ELF header, lacks the ELF magic or
// is not 64-bit, only the size is filled in and the flags keep their defaults.
BinaryFacts inspect_binary(const std::string& path) {
  BinaryFacts facts;
  const std::string data = read_file(path);
  facts.size = static_cast<long long>(data.size());
  if (data.size() < sizeof(Elf64_Ehdr) || std::memcmp(data.data(), ELFMAG, SELFMAG) != 0 ||
      data[EI_CLASS] != ELFCLASS64) {
    return facts;
  }
  facts.elf64 = true;
  Elf64_Ehdr eh;
  // Headers are copied out with memcpy because the string's bytes carry no alignment guarantee for
  // the ELF structs.
  std::memcpy(&eh, data.data(), sizeof eh);
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    // Steps by the entry size stored in the header, not by the size of the struct, as the format
    // prescribes; the scan stops at the first entry that would reach past the end of the file.
    const std::size_t off = eh.e_phoff + static_cast<std::size_t>(i) * eh.e_phentsize;
    if (off + sizeof(Elf64_Phdr) > data.size()) {
      break;
    }
    Elf64_Phdr ph;
    std::memcpy(&ph, data.data() + off, sizeof ph);
    // A PT_INTERP segment names the dynamic loader, so its presence marks a program that needs one
    // at start.
    if (ph.p_type == PT_INTERP) {
      facts.has_interpreter = true;
    }
  }
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    const std::size_t off = eh.e_shoff + static_cast<std::size_t>(i) * eh.e_shentsize;
    if (off + sizeof(Elf64_Shdr) > data.size()) {
      break;
    }
    Elf64_Shdr sh;
    std::memcpy(&sh, data.data() + off, sizeof sh);
    // Looks for the full symbol table, which strip removes; the dynamic symbol table has another
    // type and does not count.
    if (sh.sh_type == SHT_SYMTAB) {
      facts.has_symtab = true;
    }
  }
  return facts;
}

// ---------------------------------------------------------------------------
// Application folders

struct Options {
  std::string launcher;
  std::string stub;
  std::string java_home = "/usr/lib/jvm/java-17-openjdk-amd64";
  std::string fx_dir = "/usr/share/openjfx";
  int rounds = 2000;
  int warmup = 200;
  int jvm_rounds = 20;
  int jvm_warmup = 2;
  int pin_cpu = 0;  // -1: no pinning
  bool jvm = true;
  bool check = false;
  bool keep = false;
};

std::string java_executable(const std::string& java_home) { return join_path(java_home, "bin/java"); }

// The arguments the launcher passes to Java, argv[0] included.
std::vector<std::string> java_command(const std::string& java, const std::string& fx_dir, const std::string& app_dir) {
  return {java,      "--module-path", join_path(fx_dir, "lib"), "--add-modules", kFxModules,
          "-classpath", app_dir + "//",  kMainClass};
}

// An application folder: a copy of the launcher plus init.ini, and beside it
// a /bin/sh script that execs Java with the same arguments.
struct AppFolder {
  std::string dir;
  Command direct;
  Command launcher;
  Command sh;
};

// Lays out root/app with the launcher and init.ini, and root/run-java.sh next to it. root must not
// exist yet, while its parent must. The java argument should be the bin/java below java_home, so
// that the direct and sh cases run the same program the launcher finds through init.ini.
AppFolder make_app_folder(const std::string& root, const Options& options, const std::string& java_home,
                          const std::string& java) {
  make_dir(root);
  const std::string app = join_path(root, "app");
  make_dir(app);
  // A copy, not a link: the launcher derives the class path from its own folder.
  const std::string launcher = join_path(app, "launcher");
  write_file(launcher, read_file(options.launcher), 0755);
  // Three lines in a fixed order: Java home, JavaFX folder, main class.
  write_file(join_path(app, "init.ini"), java_home + "\n" + options.fx_dir + "\n" + kMainClass + "\n", 0644);

  const auto args = java_command(java, options.fx_dir, app);
  // exec replaces the shell with Java in the same process, so the timing covers the shell's start
  // but no shell waiting in the background for Java to end.
  std::string script = "#!/bin/sh\nexec";
  for (const auto& a : args) {
    script += ' ';
    // Each argument is quoted, so the shell passes it on unchanged even if a path contains blanks
    // or special characters.
    script += sh_quote(a);
  }
  script += "\n";
  const std::string script_path = join_path(root, "run-java.sh");
  write_file(script_path, script, 0755);

  // The launcher and the script get no arguments beyond argv[0]: one takes its settings from
  // init.ini, the other has them written into its text.
  return AppFolder{app, Command("direct", args), Command("launcher", {launcher}), Command("sh", {script_path})};
}

// ---------------------------------------------------------------------------
// Checks run once, untimed

// Starts each command once with the stand-in told to record its arguments and
// reports whether all three passed the same ones.
bool check_arguments(const Spawner& spawner, const AppFolder& folder, const std::string& tmp) {
  const std::string file = join_path(tmp, "argv.out");
  const Environment env({"BENCH_STUB_ARGV_FILE=" + file});
  std::vector<std::string> seen;
  // This order fixes the meaning of seen: 0 is direct, 1 the launcher, 2 the script. The old
  // report is deleted before each start, so a program that writes none makes read_file() end the
  // run instead of passing on the previous result.
  for (const Command* c : {&folder.direct, &folder.launcher, &folder.sh}) {
    ::unlink(file.c_str());
    spawner.run_once(*c, env);
    seen.push_back(read_file(file));
  }
  const bool same = seen[0] == seen[1] && seen[0] == seen[2];
  if (!same) {
    auto show = [](const std::string& raw) {
      std::string s;
      for (char ch : raw) {
        // Each NUL that ends an argument becomes a closing quote, a blank and an opening quote.
        // The bytes a NUL b NUL turn into a" "b" ", the resize below drops the last two
        // characters, and the quote put in front gives "a" "b".
        s += ch == '\0' ? std::string("\" \"") : std::string(1, ch);
      }
      if (s.size() >= 2) {
        s.resize(s.size() - 2);
      }
      return "\"" + s;
    };
    std::printf("  WARNING: the stand-in saw different arguments:\n");
    std::printf("    direct:   %s\n    launcher: %s\n    sh:       %s\n", show(seen[0]).c_str(),
                show(seen[1]).c_str(), show(seen[2]).c_str());
  }
  return same;
}

// The launcher's peak resident memory as read by its child from
// /proc/<launcher>/status while the launcher waits for it.
std::optional<long> stand_in_peak_rss(const Spawner& spawner, const AppFolder& folder, const std::string& tmp) {
  const std::string file = join_path(tmp, "hwm.out");
  const Environment env({"BENCH_STUB_PARENT_HWM_FILE=" + file});
  ::unlink(file.c_str());
  spawner.run_once(folder.launcher, env);
  // A report without a VmHWM line gives nullopt, while a missing report file ends the run in
  // read_file().
  return parse_hwm_kib(read_file(file));
}

// The launcher's peak resident memory while it runs the real Java, polled
// from /proc/<launcher>/status until it exits.
std::optional<long> polled_peak_rss(const Spawner& spawner, const Command& launcher) {
  const Environment env;
  const pid_t pid = spawner.start(launcher, env);
  std::optional<long> peak;
  int status = 0;
  for (;;) {
    // The status file is read before waitpid() in each pass: until the child is reaped its pid
    // cannot be given to another process, so the figure belongs to the launcher. Once it has
    // exited the line is gone, and the peak found so far is kept.
    if (auto v = read_hwm_kib(pid)) {
      peak = std::max(peak.value_or(0), *v);
    }
    // WNOHANG returns 0 at once while the child still runs, which leads to the pause and another
    // reading.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      break;
    }
    if (r < 0 && errno != EINTR) {
      die("waitpid: " + errno_text());
    }
    // One millisecond between polls, so growth in the last moments before the exit can be missed.
    const timespec pause {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  Spawner::expect_success(launcher, pid, status);
  return peak;
}

// ---------------------------------------------------------------------------

void usage() {
  std::fprintf(stderr,
               "usage: startup_bench --launcher FILE --stub FILE [options]\n"
               "  --java-home DIR    Java home of the real runtime (default /usr/lib/jvm/java-17-openjdk-amd64)\n"
               "  --fx-dir DIR       JavaFX SDK folder with lib/ (default /usr/share/openjfx)\n"
               "  --rounds N         timed rounds with the stand-in (default 2000)\n"
               "  --warmup N         untimed rounds before them (default 200)\n"
               "  --jvm-rounds N     timed rounds with the real Java (default 20)\n"
               "  --jvm-warmup N     untimed rounds before them (default 2)\n"
               "  --pin-cpu N|none   run the stand-in part on CPU N only (default 0), which\n"
               "                     removes cross-CPU wake-up latency from the figures\n"
               "  --no-jvm           skip the real Java measurement\n"
               "  --check            exit with status 1 when a target is missed\n"
               "  --keep             keep the temporary folder\n");
}

// Accepts a whole decimal number from 0 to 100000000, which fits an int. Empty text leaves end at
// the start, "20x" leaves it at the x, and a number too large for long comes back as the largest
// long; all three are rejected.
int parse_count(const char* text, const char* option) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 100000000) {
    die(std::string("bad value for ") + option + ": " + text);
  }
  return static_cast<int>(v);
}

// Returns options whose launcher and stub are absolute paths to executable files, or ends the
// process. It runs before the temporary folder exists, so a usage error leaves nothing to clean
// up.
Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        usage();
        die("missing value for " + std::string(a));
      }
      // i is captured by reference, so taking a value also moves the loop past it, and the value
      // is not then read as an option.
      return argv[++i];
    };
    if (a == "--launcher") {
      o.launcher = value();
    } else if (a == "--stub") {
      o.stub = value();
    } else if (a == "--java-home") {
      o.java_home = value();
    } else if (a == "--fx-dir") {
      o.fx_dir = value();
    } else if (a == "--rounds") {
      o.rounds = parse_count(value(), "--rounds");
    } else if (a == "--warmup") {
      o.warmup = parse_count(value(), "--warmup");
    } else if (a == "--jvm-rounds") {
      o.jvm_rounds = parse_count(value(), "--jvm-rounds");
    } else if (a == "--jvm-warmup") {
      o.jvm_warmup = parse_count(value(), "--jvm-warmup");
    } else if (a == "--pin-cpu") {
      const std::string_view v = value();
      // v covers a complete argv string, so v.data() ends in a NUL as parse_count() needs. Only
      // "none" yields -1; a typed -1 is rejected as negative.
      o.pin_cpu = v == "none" ? -1 : parse_count(v.data(), "--pin-cpu");
    } else if (a == "--no-jvm") {
      o.jvm = false;
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "-h" || a == "--help") {
      usage();
      std::exit(0);
    } else {
      usage();
      die("unknown option " + std::string(a));
    }
  }
  if (o.launcher.empty() || o.stub.empty()) {
    usage();
    die("--launcher and --stub are required");
  }
  // Without samples the medians would be 0 and the ratios meaningless. The Java round count
  // matters only when that part runs, so --no-jvm goes together with --jvm-rounds 0.
  if (o.rounds < 1 || (o.jvm && o.jvm_rounds < 1)) {
    die("at least one timed round is needed");
  }
  o.launcher = absolute(o.launcher);
  o.stub = absolute(o.stub);
  if (!is_executable_file(o.launcher)) {
    die("not an executable file: " + o.launcher);
  }
  if (!is_executable_file(o.stub)) {
    die("not an executable file: " + o.stub);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering, even into a file or pipe, makes each finished line appear before later
  // messages on standard error. It has to be set before the first output to stdout.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Options options = parse_options(argc, argv);

  // A writable array, because mkdtemp() replaces the six X characters in place with the unique
  // part of the name.
  char tmpl[] = "/tmp/launcher-bench.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    die("mkdtemp: " + errno_text());
  }
  const std::string tmp = tmpl;
  if (!options.keep) {
    // From here on die() removes the folder. With --keep the global stays empty, so the folder
    // survives a failure as well.
    g_cleanup_dir = tmp;
  }
  const Spawner spawner;
  Verdicts verdicts;

  std::printf("Launcher start-up benchmark\n");
  std::printf("  launcher: %s\n  work folder: %s\n", options.launcher.c_str(), tmp.c_str());
  std::printf("  load average before the run: %s (other work on the machine makes the figures noisy)\n\n",
              load_average().c_str());

  // --- Binary -------------------------------------------------------------
  const BinaryFacts bin = inspect_binary(options.launcher);
  std::printf("Launcher binary\n");
  std::printf("  size %lld bytes (%.1f KiB), %s, %s\n", bin.size, static_cast<double>(bin.size) / 1024.0,
              !bin.elf64 ? "not ELF64" : bin.has_interpreter ? "dynamically linked" : "statically linked",
              bin.has_symtab ? "not stripped" : "stripped");
  {
    const bool ok = bin.size <= kBinaryBytes;
    std::printf("  %-34s %7lld   (target <= %lld)  %s\n\n", "binary size, bytes", bin.size, kBinaryBytes,
                verdict(ok));
    verdicts.check("binary size", ok);
  }

  // --- Stand-in -----------------------------------------------------------
  {
    const std::string root = join_path(tmp, "stand-in");
    make_dir(root);
    const std::string java_home = join_path(root, "jdk");
    make_dir(java_home);
    make_dir(join_path(java_home, "bin"));
    const std::string java = java_executable(java_home);
    write_file(java, read_file(options.stub), 0755);
    const AppFolder folder = make_app_folder(join_path(root, "run"), options, java_home, java);
    // Has to come before the first start of the launcher, because children inherit the working
    // directory and init.ini lies here.
    change_dir(folder.dir);

    cpu_set_t saved_affinity;
    // The mask is saved whether or not pinning is requested, so the restore at the end of the
    // block needs no condition.
    CPU_ZERO(&saved_affinity);
    if (::sched_getaffinity(0, sizeof saved_affinity, &saved_affinity) != 0) {
      die("sched_getaffinity: " + errno_text());
    }
    if (options.pin_cpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(options.pin_cpu, &one);
      if (::sched_setaffinity(0, sizeof one, &one) != 0) {
        die("cannot pin to CPU " + std::to_string(options.pin_cpu) + ": " + errno_text());
      }
    }

    std::printf("Stand-in Java (static stub), %d timed rounds of each case, interleaved, after %d warm-up rounds,\n"
                "  %s\n",
                options.rounds, options.warmup,
                options.pin_cpu >= 0 ? ("all processes on CPU " + std::to_string(options.pin_cpu)).c_str()
                                     : "processes on any CPU");
    const bool same_args = check_arguments(spawner, folder, tmp);
    std::printf("  arguments seen by the stand-in: %s\n",
                same_args ? "identical in all three cases" : "DIFFERENT (see above)");
    // A mismatch counts as a missed target and does not stop the run, so the timings are still
    // printed.
    verdicts.check("launcher passes the expected arguments", same_args);

    // The order fixes the indices used below for the summaries and paired ratios: 0 is direct, 1
    // the launcher, 2 the script. Changing it means changing those indices as well.
    const std::vector<Command> commands{folder.direct, folder.launcher, folder.sh};
    const Environment env;
    const Measurement m = measure_interleaved(spawner, commands, env, options.warmup, options.rounds, true);
    const auto& s = m.summaries;
    print_table(commands, s, false);
    // With medians of 200 us direct and 400 us through the launcher the ratio is 2.0, which meets
    // the limit of 2.1.
    report_ratio(verdicts, "launcher/direct (medians)", s[1].median_us / s[0].median_us, kStandInLauncherVsDirect);
    report_ratio(verdicts, "launcher/sh (medians)", s[1].median_us / s[2].median_us, kStandInLauncherVsSh);
    std::printf("  launcher overhead over direct (median): %.1f us\n", s[1].median_us - s[0].median_us);
    std::printf("  for information: ratios of the minimums: launcher/direct %.3f, launcher/sh %.3f\n",
                s[1].min_us / s[0].min_us, s[1].min_us / s[2].min_us);
    std::printf("  for information: median per-round ratios: launcher/direct %.3f, launcher/sh %.3f\n",
                paired_median_ratio(m, 1, 0), paired_median_ratio(m, 1, 2));

    const auto hwm = stand_in_peak_rss(spawner, folder, tmp);
    if (hwm) {
      const bool ok = *hwm <= kPeakRssKiB;
      std::printf("  %-34s %7ld   (target <= %ld)  %s\n", "launcher peak RSS (VmHWM), KiB", *hwm, kPeakRssKiB,
                  verdict(ok));
      verdicts.check("launcher peak RSS", ok);
    } else {
      std::printf("  launcher peak RSS: could not be read  FAIL\n");
      // A figure that cannot be read counts as missed, so --check does not succeed on an unknown
      // value.
      verdicts.check("launcher peak RSS", false);
    }
    std::printf("\n");
    // Restores the original mask, since the Java processes started later would otherwise inherit
    // the single CPU.
    if (::sched_setaffinity(0, sizeof saved_affinity, &saved_affinity) != 0) {
      die("sched_setaffinity: " + errno_text());
    }
  }

  // --- Real Java ----------------------------------------------------------
  if (options.jvm) {
    const std::string java = java_executable(options.java_home);
    const std::string javac = join_path(options.java_home, "bin/javac");
    // javac is required too, because the test class is compiled during the run; a plain runtime
    // without it is not enough.
    if (!is_executable_file(java) || !is_executable_file(javac)) {
      die("no JDK at " + options.java_home + " (bin/java and bin/javac are needed)");
    }
    if (::access(join_path(options.fx_dir, "lib/javafx.base.jar").c_str(), R_OK) != 0) {
      die("no JavaFX SDK at " + options.fx_dir + " (lib/javafx.base.jar is needed)");
    }
    const std::string root = join_path(tmp, "jvm");
    const AppFolder folder = make_app_folder(root, options, options.java_home, java);

    // The tiny class, compiled into the application folder (the class path).
    const std::string src_dir = join_path(root, "src");
    // Comes after make_app_folder(), which creates root; src lies beside app, so the source stays
    // out of the class path.
    make_dir(src_dir);
    // Java requires a public class to be in a file of the same name, so both are built from
    // kMainClass.
    const std::string source = join_path(src_dir, std::string(kMainClass) + ".java");
    write_file(source,
               std::string("public class ") + kMainClass +
                   " {\n  public static void main(String[] args) {\n"
                   "    // Touch a JavaFX class so the module is really used.\n"
                   "    if (javafx.application.Platform.class.getName().isEmpty()) System.exit(1);\n"
                   "  }\n}\n",
               0644);
    // Compiles straight into the folder that serves as class path, which has to happen before the
    // first Java start. The module options match the run, as the source names a JavaFX class. A
    // compile error ends the benchmark, with javac's messages visible on standard error.
    spawner.run_once(Command("javac", {javac, "--module-path", join_path(options.fx_dir, "lib"), "--add-modules",
                                       kFxModules, "-d", folder.dir, source}),
                     Environment());
    change_dir(folder.dir);

    std::printf("Real Java (%s) with the JavaFX modules resolved, %d timed rounds of each case, interleaved, "
                "after %d warm-up rounds\n",
                java.c_str(), options.jvm_rounds, options.jvm_warmup);
    const std::vector<Command> commands{folder.direct, folder.launcher, folder.sh};
    const Environment env;
    const Measurement m =
        measure_interleaved(spawner, commands, env, options.jvm_warmup, options.jvm_rounds, true);
    const auto& s = m.summaries;
    print_table(commands, s, true);
    // The one target of this part; the other figures, including the peak memory, are printed
    // without a verdict.
    report_ratio(verdicts, "launcher/direct (medians)", s[1].median_us / s[0].median_us, kJvmLauncherVsDirect);
    std::printf("  launcher/sh (medians, for information)  %.3f\n", s[1].median_us / s[2].median_us);
    std::printf("  launcher overhead over direct (median): %.2f ms\n", (s[1].median_us - s[0].median_us) / 1000.0);
    std::printf("  for information: ratio of the minimums: launcher/direct %.3f\n", s[1].min_us / s[0].min_us);
    std::printf("  for information: median per-round ratio: launcher/direct %.3f\n", paired_median_ratio(m, 1, 0));
    // Starts the launcher once more, outside the timed rounds, so the polling does not disturb the
    // samples.
    if (const auto hwm = polled_peak_rss(spawner, folder.launcher)) {
      std::printf("  launcher peak RSS while Java runs (polled VmHWM): %ld KiB (for information)\n", *hwm);
    }
    std::printf("\n");
  }

  // Leaves the application folder, which is the working directory, before the tree around it is
  // removed.
  change_dir("/");
  if (options.keep) {
    std::printf("Kept %s\n", tmp.c_str());
  } else {
    remove_tree(tmp);
  }

  std::printf("Load average after the run: %s\n", load_average().c_str());
  std::printf("Targets: %d met, %d missed", verdicts.met, verdicts.missed);
  for (std::size_t i = 0; i < verdicts.missed_names.size(); ++i) {
    // The first name opens the bracket and later ones follow a comma, as in "3 met, 2 missed
    // (binary size, launcher peak RSS)"; the bracket is closed below only if a name was printed.
    std::printf("%s%s", i == 0 ? " (" : ", ", verdicts.missed_names[i].c_str());
  }
  std::printf("%s\n", verdicts.missed_names.empty() ? "" : ")");
  // Missed targets change the exit status only with --check; without it a completed run returns 0.
  return options.check && verdicts.missed > 0 ? 1 : 0;
}
