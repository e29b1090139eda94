// The built launcher as a user meets it: copied into a throw-away folder,
// started there, running the stand-in Java program.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/sandbox.h"

namespace {

using Args = std::vector<std::string>;

constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif
using namespace std::string_literals;

const std::string kModules =
    "javafx.base,javafx.controls,javafx.fxml,javafx.graphics,javafx.media,javafx.swing,javafx.web";

// The argument vector the launcher gives Java after argument 0.
Args JavaArgs(const std::string& module_path, const std::string& class_path, const std::string& main_class) {
  Args args{"--module-path", module_path, "--add-modules", kModules, "-classpath", class_path};
  if (!main_class.empty()) args.push_back(main_class);
  return args;
}

Args Prepend(const std::string& first, Args rest) {
  rest.insert(rest.begin(), first);
  return rest;
}

void ExpectFailureReport(const RunResult& result, const std::string& failure_line) {
  EXPECT_TRUE(ExitedWith(result, 217)) << "wait status " << result.wait_status;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(FailureLineOf(result.err), failure_line) << result.err;
}

class LauncherTest : public testing::Test {
 protected:
  // Runs the launcher in `cwd` (relative to the sandbox) with the base environment.
  RunResult RunIn(const std::string& launcher, const std::string& cwd, Args args = {}) {
    return RunProgram(launcher, {sandbox_.Path(cwd), std::move(args), sandbox_.BaseEnvironment(), nullptr, false});
  }

  Sandbox sandbox_;
};

TEST_F(LauncherTest, StartsJavaAsTheSettingsSayWithExactlyTheJavaFxArguments) {
  const std::string launcher = sandbox_.InstallLauncher("opt/shop/launcher");
  const std::string java = sandbox_.InstallJava("usr/lib/jvm/jdk-17/bin/java");
  sandbox_.WriteFile("opt/shop/init.ini", sandbox_.Path("usr/lib/jvm/jdk-17") + "\n/opt/javafx-sdk-17/\napp.Main\n");

  // Its own arguments are neither used nor passed on.
  const RunResult result = RunIn(launcher, "opt/shop", {"--verbose", "app.Other", ""});

  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(sandbox_.RecordedList("argv"),
            Prepend(java, JavaArgs("/opt/javafx-sdk-17//lib", sandbox_.Path("opt/shop//"), "app.Main")));
  EXPECT_EQ(sandbox_.Recorded("exe"), java);
  EXPECT_EQ(sandbox_.Recorded("cwd"), sandbox_.Path("opt/shop"));
  EXPECT_EQ(sandbox_.RecordedList("environ"), sandbox_.BaseEnvironment());
  EXPECT_EQ(sandbox_.Recorded("fds"), "") << "descriptors leaked into Java";
}

TEST_F(LauncherTest, JavaSharesTheLaunchersStandardStreams) {
  const std::string launcher = sandbox_.InstallLauncher();
  sandbox_.InstallJava("path-bin/java");
  Args environment = sandbox_.BaseEnvironment();
  environment.push_back("FAKE_JAVA_STDOUT=out\n");
  environment.push_back("FAKE_JAVA_STDERR=err\n");

  const RunResult result = RunProgram(launcher, {sandbox_.Path("app"), {}, environment, nullptr, false});

  EXPECT_EQ(result.out, "out\n");
  EXPECT_EQ(result.err, "err\n");
}

// Settings file contents and the command they give. Java is installed at
// `java_at` (relative to the sandbox, which is the working directory), and
// always as path-bin/java, the only PATH entry.
struct SettingsCase {
  const char* name;
  std::optional<std::string> init_ini;
  std::string java_at;         // where the program that runs lies
  std::string argument0;       // the program as the launcher names it
  std::string module_path;
  std::string main_class;
  friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
};

class LauncherSettingsTest : public LauncherTest, public testing::WithParamInterface<SettingsCase> {};

TEST_P(LauncherSettingsTest, ComposesTheCommandFromTheSettingsFile) {
  const SettingsCase& c = GetParam();
  const std::string launcher = sandbox_.InstallLauncher();
  sandbox_.InstallJava("path-bin/java");
  if (c.java_at != "path-bin/java") sandbox_.InstallJava(c.java_at);
  if (c.init_ini) sandbox_.WriteFile("init.ini", *c.init_ini);

  const RunResult result = RunIn(launcher, "");

  EXPECT_TRUE(ExitedWith(result, 0)) << result.err;
  EXPECT_EQ(sandbox_.RecordedList("argv"),
            Prepend(c.argument0, JavaArgs(c.module_path, sandbox_.Path("app//"), c.main_class)));
  EXPECT_EQ(sandbox_.Recorded("exe"), sandbox_.Path(c.java_at));
}

const std::string kLongClass(100 * 1024, 'C');

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherSettingsTest,
    testing::Values(
        SettingsCase{"NoFile", std::nullopt, "path-bin/java", "java", "/lib", ""},
        SettingsCase{"EmptyFile", "", "path-bin/java", "java", "/lib", ""},
        SettingsCase{"OneLineWithoutEnd", "jdk", "jdk/bin/java", "jdk/bin/java", "/lib", ""},
        SettingsCase{"TrailingSlash", "jdk/\n/opt/fx/\nMain", "jdk/bin/java", "jdk/bin/java", "/opt/fx//lib", "Main"},
        SettingsCase{"CrLf", "jdk\r\nfx\r\nMain\r\n", "jdk/bin/java", "jdk/bin/java", "fx/lib", "Main"},
        SettingsCase{"CrAlone", "jdk\rfx\rMain", "jdk/bin/java", "jdk/bin/java", "fx/lib", "Main"},
        SettingsCase{"LfCrIsTwoEnds", "jdk\n\rMain\n", "jdk/bin/java", "jdk/bin/java", "/lib", "Main"},
        SettingsCase{"EmptyFirstLine", "\nfx\nMain\n", "path-bin/java", "java", "fx/lib", "Main"},
        SettingsCase{"BlanksKept", "jdk \n fx\t\nMain \n", "jdk /bin/java", "jdk /bin/java", " fx\t/lib", "Main "},
        SettingsCase{"ByteOrderMarkKept", "\xEF\xBB\xBFjdk\nfx\nMain\n", "\xEF\xBB\xBFjdk/bin/java",
                     "\xEF\xBB\xBFjdk/bin/java", "fx/lib", "Main"},
        SettingsCase{"FourthLineIgnored", "jdk\nfx\nMain\nOther\n", "jdk/bin/java", "jdk/bin/java", "fx/lib", "Main"},
        SettingsCase{"LongClassName", "\n\n" + kLongClass, "path-bin/java", "java", "/lib", kLongClass},
        // A relative Java home not under the working directory is looked up on PATH.
        SettingsCase{"RelativeHomeOnPath", "other-jdk\n", "path-bin/other-jdk/bin/java", "other-jdk/bin/java",
                     "/lib", ""}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

TEST_F(LauncherTest, SettingsFileThatIsADirectoryLeavesTheSettingsEmpty) {
  const std::string launcher = sandbox_.InstallLauncher();
  sandbox_.InstallJava("path-bin/java");
  sandbox_.MakeDirs("init.ini");

  const RunResult result = RunIn(launcher, "");

  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(sandbox_.RecordedList("argv"), Prepend("java", JavaArgs("/lib", sandbox_.Path("app//"), "")));
}

TEST_F(LauncherTest, ReadsTheSettingsOfTheWorkingDirectoryNotItsOwnFolder) {
  const std::string launcher = sandbox_.InstallLauncher();
  sandbox_.InstallJava("path-bin/java");
  sandbox_.InstallJava("app/jdk/bin/java");
  sandbox_.WriteFile("app/init.ini", "jdk\nfx\nMain\n");
  sandbox_.MakeDirs("elsewhere");

  RunIn(launcher, "elsewhere");

  EXPECT_EQ(sandbox_.RecordedList("argv"), Prepend("java", JavaArgs("/lib", sandbox_.Path("app//"), "")));
}

TEST_F(LauncherTest, FindsJavaInTheWorkingDirectoryBeforePath) {
  const std::string launcher = sandbox_.InstallLauncher();
  sandbox_.InstallJava("path-bin/java");
  sandbox_.InstallJava("app/java");

  RunIn(launcher, "app");

  EXPECT_EQ(sandbox_.Recorded("exe"), sandbox_.Path("app/java"));
  EXPECT_EQ(sandbox_.RecordedList("argv").at(0), "java");
}

TEST_F(LauncherTest, SearchesPathSkippingEmptyEntriesAndDirectoriesReadingBackslashAsSlash) {
  const std::string launcher = sandbox_.InstallLauncher();
  sandbox_.MakeDirs("first/java");  // a directory named java is passed over
  sandbox_.InstallJava("second/bin/java");
  Args environment = sandbox_.BaseEnvironment();
  environment[0] = "PATH=/nonexistent::" + sandbox_.Path("first") + ":" + sandbox_.Path("second\\bin\\");

  const RunResult result = RunProgram(launcher, {sandbox_.Path("app"), {}, environment, nullptr, false});

  EXPECT_TRUE(ExitedWith(result, 0)) << result.err;
  EXPECT_EQ(sandbox_.Recorded("exe"), sandbox_.Path("second/bin/java"));
  EXPECT_EQ(sandbox_.RecordedList("argv").at(0), "java");
}

TEST_F(LauncherTest, ClassPathIsTheLaunchersOwnFolderEvenWhenDeeperThan255Bytes) {
  std::string deep = "app";
  while (sandbox_.Path(deep).size() <= 300) deep += "/" + std::string(40, 'd');
  const std::string launcher = sandbox_.InstallLauncher(deep + "/launcher");
  sandbox_.InstallJava("path-bin/java");

  RunIn(launcher, deep);

  EXPECT_EQ(sandbox_.RecordedList("argv").at(6), sandbox_.Path(deep) + "//");
}

// A chain of folders deeper than any path the kernel takes or names (PATH_MAX,
// 4096 bytes): made, entered and removed one level at a time.
class DeepFolder {
 public:
  DeepFolder(const std::string& top, size_t depth_in_bytes) : top_(top) {
    int parent = open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    levels_.push_back(parent);
    for (size_t length = top.size(); length < depth_in_bytes; length += 1 + kName.size()) {
      if (mkdirat(parent, kName.c_str(), 0755) != 0) break;
      parent = openat(parent, kName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (parent < 0) break;
      levels_.push_back(parent);
    }
  }
  ~DeepFolder() {
    unlinkat(Bottom(), "launcher", 0);
    for (size_t i = levels_.size() - 1; i > 0; --i) {
      close(levels_[i]);
      unlinkat(levels_[i - 1], kName.c_str(), AT_REMOVEDIR);
    }
    close(levels_[0]);
  }
  int Bottom() const { return levels_.back(); }
  size_t Depth() const { return levels_.size() - 1; }
  // In a child before exec: the bottom folder as the working directory.
  void Enter() const {
    if (chdir(top_.c_str()) != 0) _exit(126);
    for (size_t i = 0; i < Depth(); ++i) {
      if (chdir(kName.c_str()) != 0) _exit(126);
    }
  }

  static inline const std::string kName = std::string(250, 'd');

 private:
  std::string top_;
  std::vector<int> levels_;
};

// The kernel cannot name a launcher this deep, and Java would get "/" as its
// class path: that is reported, not started.
TEST_F(LauncherTest, RefusesToStartWhenItsOwnPathIsTooLongForTheKernelToName) {
  sandbox_.InstallJava("path-bin/java");
  const DeepFolder deep(sandbox_.Root(), 4200);
  ASSERT_GE(sandbox_.Root().size() + deep.Depth() * (1 + DeepFolder::kName.size()), 4096u);
  ASSERT_EQ(renameat(AT_FDCWD, sandbox_.InstallLauncher().c_str(), deep.Bottom(), "launcher"), 0);

  RunResult result = RunProgram("./launcher", {"", {}, sandbox_.BaseEnvironment(), [&deep] { deep.Enter(); }, false});
  // The sanitizers' runtime cannot read the name either, and says so first.
  if (kAddressSanitizer && result.err.starts_with("==")) result.err.erase(0, result.err.find('\n') + 1);

  ExpectFailureReport(result,
                      "ELaunchRefused: Cannot find the launcher's own folder for the class path (\"/proc/self/exe\": "
                      "File name too long)");
  EXPECT_FALSE(sandbox_.JavaStarted());
}

TEST_F(LauncherTest, BackslashInTheLaunchersNameCountsAsSeparator) {
  const std::string launcher = sandbox_.InstallLauncher("app/a\\b");
  sandbox_.InstallJava("path-bin/java");

  RunIn(launcher, "app");

  EXPECT_EQ(sandbox_.RecordedList("argv").at(6), sandbox_.Path("app/a\\/"));
}

TEST_F(LauncherTest, StartedThroughASymbolicLinkUsesTheRealFolder) {
  const std::string launcher = sandbox_.InstallLauncher("real/launcher");
  sandbox_.InstallJava("path-bin/java");
  sandbox_.MakeDirs("links");
  ASSERT_EQ(symlink(launcher.c_str(), sandbox_.Path("links/launcher").c_str()), 0);

  RunIn(sandbox_.Path("links/launcher"), "links");

  EXPECT_EQ(sandbox_.RecordedList("argv").at(6), sandbox_.Path("real//"));
}

// When Java cannot be started, the launcher reports why and ends with 217.
struct StartFailureCase {
  const char* name;
  std::optional<std::string> path;  // PATH, unset when absent
  std::string init_ini;
  std::string failure_line;  // with %R standing for the sandbox root
  std::string decoy = "";    // a Java installed here (relative to the sandbox), which must not run
  friend void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }
};

class LauncherStartFailureTest : public LauncherTest, public testing::WithParamInterface<StartFailureCase> {};

TEST_P(LauncherStartFailureTest, ReportsTheFailureAndEndsWith217) {
  const StartFailureCase& c = GetParam();
  const std::string launcher = sandbox_.InstallLauncher();
  sandbox_.WriteFile("app/init.ini", std::regex_replace(c.init_ini, std::regex("%R"), sandbox_.Root()));
  if (!c.decoy.empty()) sandbox_.InstallJava(std::regex_replace(c.decoy, std::regex("%R"), sandbox_.Root()));
  // Found first on PATH, but not executable.
  sandbox_.WriteFile("path-bin/java", "#!/bin/sh\n", 0644);
  Args environment{"FAKE_JAVA_RECORD=" + sandbox_.RecordDir()};
  if (c.path) environment.push_back("PATH=" + std::regex_replace(*c.path, std::regex("%R"), sandbox_.Root()));

  const RunResult result = RunProgram(launcher, {sandbox_.Path("app"), {}, environment, nullptr, false});

  ExpectFailureReport(result, std::regex_replace(c.failure_line, std::regex("%R"), sandbox_.Root()));
  EXPECT_FALSE(sandbox_.JavaStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherStartFailureTest,
    testing::Values(
        StartFailureCase{"EmptyPath", "", "", "EProcess: Executable not found: \"java\""},
        StartFailureCase{"UnsetPath", std::nullopt, "", "EProcess: Executable not found: \"java\""},
        StartFailureCase{"MissingJavaHome", "/usr/bin:/bin", "%R/missing\n",
                         "EProcess: Executable not found: \"%R/missing/bin/java\""},
        StartFailureCase{"NotExecutable", "%R/path-bin:/usr/bin", "",
                         "EProcess: Failed to execute \"java\": Permission denied"},
        // The system would end these arguments at the NUL byte: a different command.
        StartFailureCase{"NulInJavaFxDir", "%R/path-bin", "\n/opt/fx\0/evil\napp.Main\n"s,
                         "EProcess: Failed to execute \"java\": argument 2 contains a NUL byte"},
        StartFailureCase{"NulInMainClass", "%R/path-bin", "\n/opt/fx\napp\0.Main\n"s,
                         "EProcess: Failed to execute \"java\": argument 7 contains a NUL byte"},
        StartFailureCase{"MainClassStartingWithNul", "%R/path-bin", "\n/opt/fx\n\0app.Main"s,
                         "EProcess: Failed to execute \"java\": argument 7 contains a NUL byte"},
        // A terminal shows nothing for a NUL byte: a report naming "%R/jdk/bin/java"
        // would send the user looking at a Java that is there.
        StartFailureCase{"NulAtTheEndOfJavaHome", "%R/path-bin", "%R/jdk\0\n/opt/fx\napp.Main\n"s,
                         "EProcess: Failed to execute \"%R/jdk\\0/bin/java\": the program name contains a NUL byte",
                         "jdk/bin/java"},
        // Cut at the NUL byte, line 1 would name a program, run with Java's arguments.
        StartFailureCase{"JavaHomeNamingAProgramBeforeNul", "%R/path-bin", "%R/jdk/bin/java\0x\n"s,
                         "EProcess: Failed to execute \"%R/jdk/bin/java\\0x/bin/java\": the program name contains a "
                         "NUL byte",
                         "jdk/bin/java"},
        // As some editors save it: "\uFEFFjdk\nfx\napp.Main\n" in UTF-16, little-endian.
        StartFailureCase{"Utf16", "%R/path-bin", "\xFF\xFEj\0d\0k\0\n\0f\0x\0\n\0a\0p\0p\0.\0M\0a\0i\0n\0\n\0"s,
                         "EProcess: Failed to execute \"\xFF\xFEj\\0d\\0k\\0/bin/java\": the program name contains a NUL byte",
                         "app/jdk/bin/java"},
        // An empty PATH entry is not the working directory: "./" and the absolute
        // name would find this decoy under it.
        StartFailureCase{"EmptyPathEntry", ":%R/path-bin", "%R/missing\n",
                         "EProcess: Executable not found: \"%R/missing/bin/java\"", "app%R/missing/bin/java"}),
    [](const testing::TestParamInfo<StartFailureCase>& info) { return info.param.name; });

}  // namespace
