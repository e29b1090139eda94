#include "launcher/launch_sequence.h"

#include <unistd.h>

#include "gtest/gtest.h"

namespace {

TEST(SelfDirOf, KeepsEverythingUpToTheLastSlashOrBackslash) {
  EXPECT_EQ(SelfDirOf("/opt/shop/launcher"), "/opt/shop/");
  EXPECT_EQ(SelfDirOf("/opt/a\\b"), "/opt/a\\");
  EXPECT_EQ(SelfDirOf("/launcher"), "/");
  EXPECT_EQ(SelfDirOf(""), "");
}

TEST(JavaExecutableFor, AppendsBinJavaWithOneSlashTestingOnlyForSlash) {
  struct Case {
    std::string java_home, executable, extended_home;
  };
  for (const Case& c : {Case{"", "java", ""}, Case{"/opt/jdk", "/opt/jdk/bin/java", "/opt/jdk/"},
                        Case{"/opt/jdk/", "/opt/jdk/bin/java", "/opt/jdk/"}, Case{"jdk", "jdk/bin/java", "jdk/"},
                        Case{"c:\\jdk\\", "c:\\jdk\\/bin/java", "c:\\jdk\\/"}}) {
    std::string java_home = c.java_home;
    EXPECT_EQ(JavaExecutableFor(java_home), c.executable);
    EXPECT_EQ(java_home, c.extended_home);
  }
}

TEST(JavaArguments, FollowTheWorkedExample) {
  LauncherValues values;
  values.SelfDir = "/opt/shop/";
  values.Settings = {"/usr/lib/jvm/jdk-17/", "/opt/javafx-sdk-17/", "app.Main"};
  EXPECT_EQ(JavaArguments(values),
            (std::vector<std::string>{"--module-path", "/opt/javafx-sdk-17//lib", "--add-modules", kJavaFxModules,
                                      "-classpath", "/opt/shop//", "app.Main"}));
  values = {};
  EXPECT_EQ(JavaArguments(values)[1], "/lib");
  EXPECT_EQ(JavaArguments(values)[5], "/");
}

TEST(ReadSelfPath, IsThisProgramsAbsolutePath) {
  char expected[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", expected, sizeof expected - 1), 0);
  EXPECT_EQ(ReadSelfPath(), expected);
}

}  // namespace
