// A stand-in for the Java runtime, used by the start-up benchmark.
//
// It accepts and ignores the arguments the launcher passes to Java and exits
// with status 0 at once, so that timing it measures process start-up alone.
// It is linked statically so that its own start-up is as short as possible.
//
// Two environment variables make it report something instead (used only in
// untimed runs):
//   BENCH_STUB_ARGV_FILE=<file>        writes argv[1..] to <file>, each
//                                      argument followed by a NUL byte;
//   BENCH_STUB_PARENT_HWM_FILE=<file>  writes the "VmHWM:" line of its
//                                      parent's /proc/<ppid>/status (the
//                                      launcher's peak resident memory when
//                                      the launcher started it) to <file>.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int create_file(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

int write_argv(const char* path, int argc, char** argv) {
  const int fd = create_file(path);
  if (fd < 0) {
    return 3;
  }
  bool ok = true;
  for (int i = 1; i < argc && ok; ++i) {
    ok = write_all(fd, argv[i], std::strlen(argv[i]) + 1);
  }
  ::close(fd);
  return ok ? 0 : 3;
}

// Formats a non-negative number in decimal; returns the length.
std::size_t format_decimal(char* out, long value) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = digits[n - 1 - i];
  }
  return n;
}

int write_parent_hwm(const char* path) {
  char status_path[48] = "/proc/";
  std::size_t len = std::strlen(status_path);
  len += format_decimal(status_path + len, static_cast<long>(::getppid()));
  std::memcpy(status_path + len, "/status", sizeof "/status");

  static char buffer[16384];
  const int in = ::open(status_path, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return 4;
  }
  std::size_t used = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer + used, sizeof buffer - 1 - used);
    if (n <= 0) {
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  ::close(in);
  buffer[used] = '\0';

  const char* line = std::strstr(buffer, "VmHWM:");
  if (line == nullptr) {
    return 4;
  }
  const char* end = std::strchr(line, '\n');
  const std::size_t line_len = end ? static_cast<std::size_t>(end - line) + 1 : std::strlen(line);

  const int out = create_file(path);
  if (out < 0) {
    return 4;
  }
  const bool ok = write_all(out, line, line_len);
  ::close(out);
  return ok ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (const char* path = std::getenv("BENCH_STUB_ARGV_FILE")) {
    status = write_argv(path, argc, argv);
  }
  if (const char* path = std::getenv("BENCH_STUB_PARENT_HWM_FILE")) {
    const int hwm_status = write_parent_hwm(path);
    if (status == 0) {
      status = hwm_status;
    }
  }
  return status;
}
