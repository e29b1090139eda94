#include "settings/settings.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "exception/exception.h"

namespace {

constexpr char kSettingsFileName[] = "init.ini";
constexpr int kLineCount = 3;

// Non-blocking, so that a FIFO without a writer (or with a stalled one) or a
// terminal cannot hold the launcher for ever: a read that would block is a read
// failure. No controlling terminal, so that a terminal named "init.ini" does not
// become the launcher's, and through it Java's.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Splits a byte stream into the first three lines. A line ends at LF, CR, or
// the pair CR LF; the pair may be split across two chunks.
class LineSplitter {
 public:
  LineSplitter(const char* path, LaunchSettings& settings) : path_(path), settings_(settings) {}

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
      if (Current().size() + static_cast<size_t>(line_end - bytes) > kMaxSettingLength) RaiseTooLong();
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

  // Reading on could only cost time and memory: no such value can start Java.
  [[noreturn]] void RaiseTooLong() const {
    throw ELaunchRefused("Line " + std::to_string(line_ + 1) + " of \"" + path_ + "\" is longer than " +
                         std::to_string(kMaxSettingLength) + " bytes");
  }

  const char* path_;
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
  LineSplitter lines(path, settings);
  int fd = -1;
  try {
    fd = open(path, kOpenFlags);
    if (fd < 0) RaiseInOutError("Cannot open", path);
    ReadLines(path, fd, read_fn, lines);
    int closed = close(fd);
    fd = -1;
    if (closed != 0) RaiseInOutError("Cannot close", path);
  } catch (const EInOutError&) {
    // A settings file that cannot be read leaves the values it did not reach empty.
    if (fd >= 0) close(fd);
  } catch (...) {
    if (fd >= 0) close(fd);
    throw;
  }
  return settings;
}

LaunchSettings ReadSettings() { return ReadSettingsFrom(kSettingsFileName, ::read); }
