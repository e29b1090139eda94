// Stands in for the Java runtime in the launcher's tests. It records how it
// was started into the directory named by FAKE_JAVA_RECORD:
//   argv, environ  the argument vector and environment, each entry NUL-ended
//   exe, cwd       its resolved program path and working directory
//   fds            descriptors open besides 0, 1 and 2, one per line
//   sigblk, sigign its signal mask and ignored signals, as /proc shows them
// and then behaves as other variables ask:
//   FAKE_JAVA_STDOUT, FAKE_JAVA_STDERR  text to write on those streams
//   FAKE_JAVA_OWN_GROUP     leave the launcher's process group for one of its own
//   FAKE_JAVA_WAIT_SIGNALS  wait for a termination signal (5 s at most), count
//                           what arrives in the following moment into
//                           "signals", then exit
//   FAKE_JAVA_IGNORE_SIGNALS_MS  ignore the termination signals, write "ready"
//                           and live this many milliseconds more
//   FAKE_JAVA_ORPHANS       leave this many orphans to the parent, all ended
//                           and handed over at one moment, and record in
//                           "orphans_left" how many of them are still its
//                           children (zombies included) after 5 s at most
//   FAKE_JAVA_KILL          end by this signal number, set to its default
//                           action first, as the JVM installs its own
//   FAKE_JAVA_EXIT          exit status (default 0)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string g_record_dir;

void WriteRecord(const char* name, const std::string& content) {
  const std::string path = g_record_dir + "/" + name;
  const std::string partial = path + ".partial";
  FILE* file = std::fopen(partial.c_str(), "we");
  if (file == nullptr) std::exit(120);
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
  std::rename(partial.c_str(), path.c_str());  // readers never see half a record
}

std::string NulEnded(char** entries) {
  std::string out;
  for (; *entries != nullptr; ++entries) {
    out += *entries;
    out += '\0';
  }
  return out;
}

std::string OpenDescriptors() {
  std::string out;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "opendir failed\n";
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(dir)) continue;
    char target[512] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) < 0) std::strcpy(target, "?");
    out += std::string(entry->d_name) + " " + target + "\n";
  }
  closedir(dir);
  return out;
}

std::string StatusField(const char* field) {
  FILE* file = std::fopen("/proc/self/status", "re");
  char line[256];
  std::string value;
  while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, field, std::strlen(field)) == 0) value = line + std::strlen(field);
  }
  if (file != nullptr) std::fclose(file);
  return value.substr(value.find_first_not_of(" \t"));
}

void RecordStart(char** argv) {
  char buffer[8192] = {};
  WriteRecord("argv", NulEnded(argv));
  WriteRecord("environ", NulEnded(environ));
  WriteRecord("exe", readlink("/proc/self/exe", buffer, sizeof buffer - 1) > 0 ? buffer : "?");
  WriteRecord("cwd", getcwd(buffer, sizeof buffer) != nullptr ? buffer : "?");
  WriteRecord("fds", OpenDescriptors());
  WriteRecord("sigblk", StatusField("SigBlk:"));
  WriteRecord("sigign", StatusField("SigIgn:"));
}

constexpr int kCountedSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
volatile sig_atomic_t g_counts[NSIG];

void Count(int signal_number) { g_counts[signal_number] = g_counts[signal_number] + 1; }

void SleepMilliseconds(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0) {
  }
}

bool AnyCounted() {
  for (int signal_number : kCountedSignals) {
    if (g_counts[signal_number] > 0) return true;
  }
  return false;
}

// Waits for the first termination signal, then a moment longer so that a
// duplicate delivery would be counted too.
void CountSignals() {
  for (int signal_number : kCountedSignals) {
    struct sigaction action {};
    action.sa_handler = Count;
    sigaction(signal_number, &action, nullptr);
  }
  WriteRecord("ready", "");
  // A signal that never comes shows in the record as zero counts, not as a hang.
  for (int waited = 0; !AnyCounted() && waited < 5000; waited += 5) SleepMilliseconds(5);
  SleepMilliseconds(300);
  std::string counts;
  for (int signal_number : kCountedSignals) {
    counts += std::string(sigabbrev_np(signal_number)) + " " + std::to_string(g_counts[signal_number]) + "\n";
  }
  WriteRecord("signals", counts);
}

void IgnoreSignalsFor(long ms) {
  for (int signal_number : kCountedSignals) signal(signal_number, SIG_IGN);
  WriteRecord("ready", "");
  SleepMilliseconds(ms);
}

// The parent's pid as /proc names it, which differs from getppid() when the
// parent is PID 1 of a namespace whose /proc is not mounted.
long ParentOf(const std::string& proc_entry) {
  FILE* file = std::fopen(("/proc/" + proc_entry + "/stat").c_str(), "re");
  if (file == nullptr) return -1;  // ended meanwhile
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  const char* after_name = std::strrchr(line, ')');
  char state;
  long parent = -1;
  if (!read || after_name == nullptr || std::sscanf(after_name + 1, " %c %ld", &state, &parent) != 2) return -1;
  return parent;
}

int ChildrenOf(long parent) {
  int count = 0;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) std::exit(123);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9' && ParentOf(entry->d_name) == parent) ++count;
  }
  closedir(dir);
  return count;
}

// A middle process whose children all end, unreaped, and which then exits:
// the kernel hands every zombie to the parent in one go, and their SIGCHLDs
// merge into one or two.
void LeaveOrphans(int count) {
  const pid_t middle = fork();
  if (middle == 0) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
      const pid_t child = fork();
      if (child == 0) _exit(0);
      if (child > 0) children.push_back(child);
    }
    siginfo_t info;
    for (const pid_t child : children) waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    _exit(0);
  }
  waitpid(middle, nullptr, 0);
  const long parent = ParentOf("self");
  int left = ChildrenOf(parent) - 1;  // this process is one of them
  for (int waited = 0; left > 0 && waited < 5000; waited += 10) {
    SleepMilliseconds(10);
    left = ChildrenOf(parent) - 1;
  }
  WriteRecord("orphans_left", std::to_string(left));
}

void WriteText(int fd, const char* text) {
  if (text != nullptr && write(fd, text, std::strlen(text)) < 0) std::exit(121);
}

}  // namespace

int main(int, char** argv) {
  const char* record_dir = std::getenv("FAKE_JAVA_RECORD");
  if (record_dir == nullptr) return 122;
  g_record_dir = record_dir;
  RecordStart(argv);
  WriteText(STDOUT_FILENO, std::getenv("FAKE_JAVA_STDOUT"));
  WriteText(STDERR_FILENO, std::getenv("FAKE_JAVA_STDERR"));
  if (std::getenv("FAKE_JAVA_OWN_GROUP") != nullptr && setpgid(0, 0) != 0) return 124;
  if (std::getenv("FAKE_JAVA_WAIT_SIGNALS") != nullptr) CountSignals();
  if (const char* ms = std::getenv("FAKE_JAVA_IGNORE_SIGNALS_MS")) IgnoreSignalsFor(std::atol(ms));
  if (const char* count = std::getenv("FAKE_JAVA_ORPHANS")) LeaveOrphans(std::atoi(count));
  if (const char* kill_with = std::getenv("FAKE_JAVA_KILL")) {
    // kill(2) rather than raise(3): the C library refuses signals 32 and 33,
    // and will not set their disposition either (nobody ignores them).
    const int signal_number = std::atoi(kill_with);
    signal(signal_number, SIG_DFL);
    kill(getpid(), signal_number);
  }
  const char* status = std::getenv("FAKE_JAVA_EXIT");
  return status != nullptr ? std::atoi(status) : 0;
}
