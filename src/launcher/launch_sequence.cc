#include "launcher/launch_sequence.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "exception/exception.h"
#include "process/process.h"

namespace {

// Without its own folder the launcher would give Java a class path that is
// plainly wrong ("/"), and the application would fail far from the cause.
[[noreturn]] void RaiseSelfUnknown(const char* link, const std::string& why) {
  throw ELaunchRefused("Cannot find the launcher's own folder for the class path (\"" + std::string(link) +
                       "\": " + why + ")");
}

}  // namespace

std::string ReadSelfPath(const char* link) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlink(link, target.data(), target.size());
    // The kernel cannot name a path of PATH_MAX bytes or more: ENAMETOOLONG.
    if (length < 0) RaiseSelfUnknown(link, std::strerror(errno));
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      break;
    }
    target.resize(target.size() * 2);  // may have been cut: read again with room to spare
  }
  if (target.empty() || target.front() != '/') RaiseSelfUnknown(link, "\"" + target + "\" is not an absolute path");
  return target;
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
