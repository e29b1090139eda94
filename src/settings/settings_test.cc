#include "settings/settings.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "gtest/gtest.h"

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
