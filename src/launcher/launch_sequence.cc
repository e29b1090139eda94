#include "launcher/launch_sequence.h"

#include <unistd.h>

#include "process/process.h"

std::string ReadSelfPath(const char* link) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlink(link, target.data(), target.size());
    if (length <= 0) return {};
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      break;
    }
    target.resize(target.size() * 2);  // may have been cut: read again with room to spare
  }
  return target.front() == '/' ? target : std::string();
}

std::string SelfDirOf(const std::string& self_path) {
  const size_t separator = self_path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : self_path.substr(0, separator + 1);
}

std::string JavaExecutableFor(const std::string& java_home) {
  if (java_home.empty()) return "java";
  return java_home + (java_home.back() == '/' ? "bin/java" : "/bin/java");
}

std::vector<std::string> JavaArguments(const LauncherValues& values) {
  return {
      "--module-path", values.Settings.JavaFxDir + "/lib",
      "--add-modules", kJavaFxModules,
      "-classpath",    values.SelfDir + "/",
      values.Settings.MainClass,
  };
}

int RunLaunchSequence() {
  LauncherValues values;
  values.SelfPath = ReadSelfPath();
  values.SelfDir = SelfDirOf(values.SelfPath);
  values.Settings = ReadSettings();
  values.JavaExecutable = JavaExecutableFor(values.Settings.JavaHome);

  TProcess process;
  process.Executable = values.JavaExecutable;
  process.Parameters = JavaArguments(values);
  process.Options += poWaitOnExit;
  process.Execute();
  return process.WaitStatus();
}
