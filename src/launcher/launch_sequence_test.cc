/*
 * Checks the string-building steps of the launch sequence on fixed values, and the reading of the
 * launcher's own path on real symbolic links. For the latter, a fixture gives each test a fresh
 * temporary directory, where one link is pointed at a chosen target and read back. The targets
 * need not exist, since only the link's text is read.
 */
#include "launcher/launch_sequence.h"

#include <stdlib.h>
#include <unistd.h>

#include <functional>

#include "gtest/gtest.h"
#include "exception/exception.h"

namespace {

TEST(SelfDirOf, KeepsEverythingUpToTheLastSlashOrBackslash) {
  EXPECT_EQ(SelfDirOf("/opt/shop/launcher"), "/opt/shop/");
  EXPECT_EQ(SelfDirOf("/opt/a\\b"), "/opt/a\\");
  EXPECT_EQ(SelfDirOf("/launcher"), "/");
  EXPECT_EQ(SelfDirOf(""), "");
}

TEST(JavaExecutableFor, AppendsBinJavaWithOneSlashTestingOnlyForSlash) {
  struct Case {
    std::string java_home, executable;
  };
  // A trailing backslash does not count as a separator here, so the last case still gains a '/'.
  for (const Case& c : {Case{"", "java"}, Case{"/opt/jdk", "/opt/jdk/bin/java"}, Case{"/opt/jdk/", "/opt/jdk/bin/java"},
                        Case{"jdk", "jdk/bin/java"}, Case{"c:\\jdk\\", "c:\\jdk\\/bin/java"}}) {
    EXPECT_EQ(JavaExecutableFor(c.java_home), c.executable) << c.java_home;
  }
}

TEST(JavaArguments, FollowTheWorkedExample) {
  LauncherValues values;
  values.SelfDir = "/opt/shop/";
  values.Settings = {"/usr/lib/jvm/jdk-17/", "/opt/javafx-sdk-17/", "app.Main"};
  EXPECT_EQ(JavaArguments(values),
            (std::vector<std::string>{
                "--module-path", "/opt/javafx-sdk-17//lib", "--add-modules",
                "javafx.base,javafx.controls,javafx.fxml,javafx.graphics,javafx.media,javafx.swing,javafx.web",
                "-classpath", "/opt/shop//", "app.Main"}));
  // With every value empty only the fixed suffixes remain, at index 1 for the module path and 5
  // for the class path.
  values = {};
  EXPECT_EQ(JavaArguments(values)[1], "/lib");
  EXPECT_EQ(JavaArguments(values)[5], "/");
}

class ReadSelfPathTest : public testing::Test {
 protected:
  ReadSelfPathTest() {
    char pattern[] = "/tmp/self-path-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    link_ = dir_ + "/exe";
  }
  ~ReadSelfPathTest() override {
    // The link goes first, because rmdir removes only an empty directory.
    unlink(link_.c_str());
    rmdir(dir_.c_str());
  }
  std::string ReadLinkTo(const std::string& target) {
    // symlink fails if the name exists, so a link left by an earlier call must go.
    unlink(link_.c_str());
    EXPECT_EQ(symlink(target.c_str(), link_.c_str()), 0);
    return ReadSelfPath(link_.c_str());
  }
  std::string dir_, link_;
};

TEST_F(ReadSelfPathTest, ReadsTheWholeTargetWhateverItsLength) {
  // The read buffer starts at 256 bytes and doubles whenever it is filled: 255 fits at once, 256
  // and 511 need 512 bytes, 512 needs 1024, and 4000 needs 4096.
  for (size_t length : {1, 255, 256, 257, 511, 512, 4000}) {
    std::string target(length, 'd');
    target.front() = '/';
    EXPECT_EQ(ReadLinkTo(target), target) << length;
  }
}

// Without its own folder the launcher has no class path to give Java.
TEST_F(ReadSelfPathTest, RefusesATargetThatIsUnreadableOrNotAbsolute) {
  const auto refusal = [](const std::function<std::string()>& read) -> std::string {
    try {
      // The prefix keeps a path that was wrongly accepted from passing for a refusal message.
      return "read: " + read();
    } catch (const ELaunchRefused& refused) {
      return refused.Message();
    }
  };
  const std::string missing = dir_ + "/missing";
  EXPECT_EQ(refusal([&] { return ReadLinkTo("relative/launcher"); }),
            "Cannot find the launcher's own folder for the class path (\"" + link_ +
                "\": \"relative/launcher\" is not an absolute path)");
  EXPECT_EQ(refusal([&] { return ReadSelfPath(missing.c_str()); }),
            "Cannot find the launcher's own folder for the class path (\"" + missing +
                "\": No such file or directory)");
}

}  // namespace
