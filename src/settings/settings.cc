#include "settings/settings.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/exception.h"

namespace {

constexpr char kSettingsFileName[] = "init.ini";
constexpr int kLineCount = 3;

// Splits a byte stream into the first three lines. A line ends at LF, CR, or
// the pair CR LF; the pair may be split across two chunks.
class LineSplitter {
 public:
  explicit LineSplitter(LaunchSettings& settings) : settings_(settings) {}

  bool Done() const { return line_ == kLineCount; }

  void Feed(const char* bytes, size_t size) {
    const char* const end = bytes + size;
    while (bytes != end && !Done()) {
      if (after_cr_) {
        after_cr_ = false;
        if (*bytes == '\n') {
          ++bytes;
          continue;
        }
      }
      const char* line_end = std::find_if(bytes, end, [](char c) { return c == '\n' || c == '\r'; });
      Current().append(bytes, line_end);
      if (line_end == end) return;
      after_cr_ = *line_end == '\r';
      ++line_;
      bytes = line_end + 1;
    }
  }

  // A line cut short by a failure was not read.
  void DropUnfinishedLine() {
    if (!Done()) Current().clear();
  }

 private:
  std::string& Current() {
    switch (line_) {
      case 0: return settings_.JavaHome;
      case 1: return settings_.JavaFxDir;
      default: return settings_.MainClass;
    }
  }

  LaunchSettings& settings_;
  int line_ = 0;
  bool after_cr_ = false;
};

[[noreturn]] void RaiseInOutError(const char* operation, const char* path) {
  throw EInOutError(std::string(operation) + " \"" + path + "\": " + std::strerror(errno));
}

void ReadLines(const char* path, int fd, ReadFunction read_fn, LineSplitter& lines) {
  char buffer[16384];
  while (!lines.Done()) {
    ssize_t n = read_fn(fd, buffer, sizeof buffer);
    if (n < 0) {
      lines.DropUnfinishedLine();
      RaiseInOutError("Cannot read", path);
    }
    if (n == 0) return;  // the last line needs no line end
    lines.Feed(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

LaunchSettings ReadSettingsFrom(const char* path, ReadFunction read_fn) {
  LaunchSettings settings;
  LineSplitter lines(settings);
  int fd = -1;
  try {
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) RaiseInOutError("Cannot open", path);
    ReadLines(path, fd, read_fn, lines);
    int closed = close(fd);
    fd = -1;
    if (closed != 0) RaiseInOutError("Cannot close", path);
  } catch (const EInOutError&) {
    // A settings file that cannot be read leaves the values it did not reach empty.
    if (fd >= 0) close(fd);
  }
  return settings;
}

LaunchSettings ReadSettings() { return ReadSettingsFrom(kSettingsFileName, ::read); }
