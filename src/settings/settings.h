// Reads the launcher's three settings from "init.ini" in the working directory.
#ifndef SETTINGS_SETTINGS_H_
#define SETTINGS_SETTINGS_H_

#include <string>
#include <sys/types.h>

struct LaunchSettings {
  std::string JavaHome;   // line 1: a Java installation directory
  std::string JavaFxDir;  // line 2: a JavaFX SDK directory
  std::string MainClass;  // line 3: the class the Java runtime runs
};

// Never fails for input/output reasons: a missing or unreadable file leaves
// the values it did not reach empty. Other failures (out of memory) pass on.
LaunchSettings ReadSettings();

// The same for a file of another name; `read_fn` stands in for read(2) in tests.
using ReadFunction = ssize_t (*)(int fd, void* buffer, size_t size);
LaunchSettings ReadSettingsFrom(const char* path, ReadFunction read_fn);

#endif  // SETTINGS_SETTINGS_H_
