// Fuzzes the init.ini reader: whatever the bytes, and however they are cut
// into reads, it gives what the plain line rules give, or refuses a value
// longer than the bound, naming its line.
#include <stddef.h>
#include <stdint.h>
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "exception/exception.h"
#include "settings/settings.h"

namespace {

// What the rules give, written as plainly as they read: a line ends at LF, CR
// or CR LF; the first three lines are the values; a read failure drops the
// line it cut short; a value longer than the bound is refused.
struct Outcome {
  std::string values[3];
  int refused_line = 0;  // 0: not refused
  bool operator==(const Outcome&) const = default;
};

Outcome Model(const std::string& content, bool fails_at_end) {
  Outcome expected;
  int line = 0;
  for (size_t i = 0; i < content.size() && line < 3; ++i) {
    const char byte = content[i];
    if (byte == '\n' || byte == '\r') {
      if (byte == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
      ++line;
      continue;
    }
    expected.values[line] += byte;
    if (expected.values[line].size() > kMaxSettingLength) return {{}, line + 1};
  }
  if (line < 3 && fails_at_end) expected.values[line].clear();
  return expected;
}

// The file the reader sees, served in chunks of sizes that the input chooses.
struct Source {
  const std::string* content;
  size_t position;
  bool fails_at_end;
  enum class Cut { kWhole, kOneByte, kScattered } cut;
  uint32_t state;  // for kScattered
} g_source;

size_t NextChunk(size_t asked) {
  switch (g_source.cut) {
    case Source::Cut::kWhole: return asked;
    case Source::Cut::kOneByte: return 1;
    case Source::Cut::kScattered:
      g_source.state = g_source.state * 1103515245u + 12345u;
      return 1 + (g_source.state >> 16) % 7;  // small, so that line ends fall between reads
  }
  return asked;
}

ssize_t ReadFromSource(int, void* buffer, size_t size) {
  const size_t left = g_source.content->size() - g_source.position;
  if (left == 0) {
    if (!g_source.fails_at_end) return 0;
    errno = EIO;
    return -1;
  }
  const size_t n = std::min({size, left, NextChunk(size)});
  memcpy(buffer, g_source.content->data() + g_source.position, n);
  g_source.position += n;
  return static_cast<ssize_t>(n);
}

Outcome Read(const std::string& content, bool fails_at_end, Source::Cut cut, uint32_t seed) {
  g_source = {&content, 0, fails_at_end, cut, seed};
  Outcome got;
  try {
    // Any file that opens will do: the reads come from the source.
    const LaunchSettings read = ReadSettingsFrom("/dev/null", ReadFromSource);
    got.values[0] = read.JavaHome;
    got.values[1] = read.JavaFxDir;
    got.values[2] = read.MainClass;
  } catch (const ELaunchRefused& refused) {
    const std::string& message = refused.Message();
    got.refused_line = message.size() > 5 ? message[5] - '0' : -1;  // "Line N of ..."
  }
  return got;
}

}  // namespace

// The first byte steers: bit 0 makes the read after the content fail instead
// of reaching the end of the file; the rest seeds the scattered cuts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool fails_at_end = (data[0] & 1) != 0;
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome expected = Model(content, fails_at_end);
  for (Source::Cut cut : {Source::Cut::kWhole, Source::Cut::kOneByte, Source::Cut::kScattered}) {
    if (!(Read(content, fails_at_end, cut, data[0]) == expected)) abort();
  }
  return 0;
}
