// The launcher's run: locate itself, read the settings, compose the Java
// command line, start the Java runtime and wait for it.
#ifndef LAUNCHER_LAUNCH_SEQUENCE_H_
#define LAUNCHER_LAUNCH_SEQUENCE_H_

#include <string>
#include <vector>

#include "settings/settings.h"

inline constexpr char kJavaFxModules[] =
    "javafx.base,javafx.controls,javafx.fxml,javafx.graphics,javafx.media,javafx.swing,javafx.web";

// Byte strings, never converted between character sets; empty means not given.
struct LauncherValues {
  std::string SelfPath;  // absolute path of the running launcher
  std::string SelfDir;   // SelfPath up to and including its last '/' or '\'
  LaunchSettings Settings;
  std::string JavaExecutable;
};

// Target of `link` (the running launcher's own by default), whatever its
// length. Raises ELaunchRefused when it cannot be read or is not absolute.
std::string ReadSelfPath(const char* link = "/proc/self/exe");
std::string SelfDirOf(const std::string& self_path);
// "java" for an empty JavaHome; otherwise JavaHome, extended by '/' when it
// does not end in one, followed by "bin/java".
std::string JavaExecutableFor(const std::string& java_home);
// The seven arguments after the program, MainClass last (possibly empty).
std::vector<std::string> JavaArguments(const LauncherValues& values);

// Runs the sequence; returns the Java runtime's waitpid(2) status.
// Raises EProcess when the Java runtime cannot be started.
int RunLaunchSequence();

#endif  // LAUNCHER_LAUNCH_SEQUENCE_H_
