// A stand-in for the Java runtime in the start-up benchmark: it ignores its arguments and
// exits with status 0 at once, so that timing it times process start-up alone.
//
// With BENCH_STUB_PARENT_HWM_FILE=<file> it first copies the "VmHWM:" line of its parent's
// /proc/<ppid>/status into <file>: started by the launcher, that is the launcher's peak
// resident memory, read while the launcher waits (the benchmark's untimed run).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whole-file read into a fixed buffer: a status file is a few KiB.
ssize_t read_file(const char* path, char* buffer, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  size_t used = 0;
  ssize_t n = 0;
  while (used < size && (n = read(fd, buffer + used, size - used)) > 0) {
    used += static_cast<size_t>(n);
  }
  close(fd);
  return n < 0 ? -1 : static_cast<ssize_t>(used);
}

int copy_parent_hwm(const char* out_path) {
  char status_path[64];
  std::snprintf(status_path, sizeof status_path, "/proc/%d/status", static_cast<int>(getppid()));
  static char text[16384];
  const ssize_t size = read_file(status_path, text, sizeof text - 1);
  if (size < 0) {
    return 3;
  }
  text[size] = '\0';
  const char* line = std::strstr(text, "VmHWM:");
  if (line == nullptr) {
    return 3;
  }
  const size_t length = std::strcspn(line, "\n") + 1;
  const int fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return 3;
  }
  const bool written = write(fd, line, length) == static_cast<ssize_t>(length);
  return close(fd) == 0 && written ? 0 : 3;
}

}  // namespace

int main() {
  const char* hwm_file = std::getenv("BENCH_STUB_PARENT_HWM_FILE");
  return hwm_file == nullptr ? 0 : copy_parent_hwm(hwm_file);
}
