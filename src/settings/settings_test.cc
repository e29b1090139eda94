#include "settings/settings.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "exception/exception.h"

namespace {

class SettingsFile : public testing::Test {
 protected:
  SettingsFile() {
    char pattern[] = "/tmp/settings-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    path_ = dir_ + "/init.ini";
  }
  ~SettingsFile() override {
    unlink(path_.c_str());
    rmdir(path_.c_str());
    rmdir(dir_.c_str());
  }
  void Write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }

  std::string dir_;
  std::string path_;
};

// Hands out one byte per call, so that every line end is split across reads.
ssize_t ReadOneByte(int fd, void* buffer, size_t) { return read(fd, buffer, 1); }

struct LinesCase {
  std::string content;
  LaunchSettings expected;
};

TEST_F(SettingsFile, SplitsTheFirstThreeLinesAtLfCrAndCrLf) {
  const LinesCase cases[] = {
      {"", {"", "", ""}},
      {"only", {"only", "", ""}},
      {"a\nb\nc\n", {"a", "b", "c"}},
      {"a\r\nb\r\nc\r\n", {"a", "b", "c"}},
      {"a\rb\rc", {"a", "b", "c"}},
      {"a\n\rc\n", {"a", "", "c"}},  // LF CR is two line ends
      {"a\r\rc", {"a", "", "c"}},
      {"a\rb\nc", {"a", "b", "c"}},  // the state after a CR ends with the next byte
      {"\n\nc", {"", "", "c"}},
      {"a\nb\nc\nd\ne", {"a", "b", "c"}},
      {"a\nb\nc\r\nd", {"a", "b", "c"}},
      {" a \t\n\"b\"\n; c=1 ", {" a \t", "\"b\"", "; c=1 "}},  // no trimming, quoting or comments
      {"\xEF\xBB\xBF/jdk\n", {"\xEF\xBB\xBF/jdk", "", ""}},
      {"a\x1A\nb", {"a\x1A", "b", ""}},
      {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c", ""}},
      {std::string(40000, 'x') + "\r\n" + std::string(20000, 'y'), {std::string(40000, 'x'), std::string(20000, 'y'), ""}},
  };
  for (const LinesCase& c : cases) {
    Write(c.content);
    for (ReadFunction read_fn : {static_cast<ReadFunction>(::read), ReadOneByte}) {
      const LaunchSettings read = ReadSettingsFrom(path_.c_str(), read_fn);
      EXPECT_EQ(read.JavaHome, c.expected.JavaHome) << testing::PrintToString(c.content);
      EXPECT_EQ(read.JavaFxDir, c.expected.JavaFxDir) << testing::PrintToString(c.content);
      EXPECT_EQ(read.MainClass, c.expected.MainClass) << testing::PrintToString(c.content);
    }
  }
}

// An init.ini without end after its third line (a link to /dev/urandom, a
// sparse tail of gigabytes): three lines, then no more reads.
struct EndlessAfterThreeLines {
  static constexpr char kHead[] = "jdk\nfx\napp.Main\n";
  static inline size_t served = 0;
  static inline int reads_after_the_third_line = 0;
  static inline size_t most_per_read = 0;

  static ssize_t Read(int, void* buffer, size_t size) {
    if (served >= sizeof kHead - 1) ++reads_after_the_third_line;
    if (reads_after_the_third_line > 100) return 0;  // a reader that reads on must not hang the test
    size = std::min(size, most_per_read);
    for (size_t i = 0; i < size; ++i, ++served) {
      static_cast<char*>(buffer)[i] = served < sizeof kHead - 1 ? kHead[served] : 'x';
    }
    return static_cast<ssize_t>(size);
  }
};

TEST_F(SettingsFile, ReadsNothingAfterTheThirdLine) {
  Write("");
  for (const size_t most_per_read : {size_t{1}, size_t{1} << 20}) {
    EndlessAfterThreeLines::served = 0;
    EndlessAfterThreeLines::reads_after_the_third_line = 0;
    EndlessAfterThreeLines::most_per_read = most_per_read;
    const LaunchSettings read = ReadSettingsFrom(path_.c_str(), EndlessAfterThreeLines::Read);
    EXPECT_EQ(read.MainClass, "app.Main") << most_per_read;
    EXPECT_EQ(EndlessAfterThreeLines::reads_after_the_third_line, 0) << most_per_read;
  }
}

// Linux passes no program argument longer than 131,072 bytes with its NUL.
constexpr size_t kLongestArgument = 131071;

TEST_F(SettingsFile, ReadsEachValueUpToTheLongestArgumentAndRefusesALongerOne) {
  for (int line = 1; line <= 3; ++line) {
    for (const size_t length : {kLongestArgument, kLongestArgument + 1}) {
      std::string lines[3] = {"jdk", "fx", "app.Main"};
      lines[line - 1] = std::string(length, 'x');
      Write(lines[0] + "\n" + lines[1] + "\r\n" + lines[2]);
      for (ReadFunction read_fn : {static_cast<ReadFunction>(::read), ReadOneByte}) {
        const std::string what = "line " + std::to_string(line) + " of " + std::to_string(length);
        try {
          const LaunchSettings read = ReadSettingsFrom(path_.c_str(), read_fn);
          EXPECT_EQ(length, kLongestArgument) << what << " was read";
          EXPECT_EQ(read.JavaHome + "|" + read.JavaFxDir + "|" + read.MainClass,
                    lines[0] + "|" + lines[1] + "|" + lines[2]) << what;
        } catch (const ELaunchRefused& refused) {
          EXPECT_EQ(length, kLongestArgument + 1) << what << " was refused";
          EXPECT_EQ(refused.Message(), "Line " + std::to_string(line) + " of \"" + path_ + "\" is longer than 131071 bytes");
        }
      }
    }
  }
}

// A FIFO without a writer ends at once; one whose writer stalls fails the read
// that would block, keeping the lines that were whole.
TEST_F(SettingsFile, FifoNeitherBlocksTheOpenNorTheRead) {
  alarm(10);  // a read that blocks ends the test run instead of hanging it
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(ReadSettingsFrom(path_.c_str(), ::read).JavaHome, "");
  const int writer = open(path_.c_str(), O_RDWR | O_CLOEXEC);  // a writer that never closes
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "jdk\nfx-cut-short", 16), 16);
  const LaunchSettings read = ReadSettingsFrom(path_.c_str(), ::read);
  close(writer);
  alarm(0);
  EXPECT_EQ(read.JavaHome, "jdk");
  EXPECT_EQ(read.JavaFxDir, "");
}

TEST_F(SettingsFile, MissingOrUnreadableFileLeavesAllValuesEmpty) {
  EXPECT_EQ(ReadSettingsFrom(path_.c_str(), ::read).JavaHome, "");  // missing
  ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);                          // a directory: reading fails
  const LaunchSettings read = ReadSettingsFrom(path_.c_str(), ::read);
  EXPECT_EQ(read.JavaHome + read.JavaFxDir + read.MainClass, "");
}

// Reads "jdk\nfx" and then fails, as a disk error would.
ssize_t ReadThenFail(int, void* buffer, size_t) {
  static int calls = 0;
  if (calls++ % 2 == 0) {
    std::memcpy(buffer, "jdk\nfx", 6);
    return 6;
  }
  errno = EIO;
  return -1;
}

TEST_F(SettingsFile, FailureAfterSomeLinesKeepsTheLinesAlreadyRead) {
  Write("ignored");
  const LaunchSettings read = ReadSettingsFrom(path_.c_str(), ReadThenFail);
  EXPECT_EQ(read.JavaHome, "jdk");
  EXPECT_EQ(read.JavaFxDir, "");  // cut short by the failure
  EXPECT_EQ(read.MainClass, "");
}

}  // namespace
