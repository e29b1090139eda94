// Reads the launcher's three settings from "init.ini" in the working directory.
#ifndef SETTINGS_SETTINGS_H_
#define SETTINGS_SETTINGS_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

// The longest value read: Linux passes no program argument or path longer than
// MAX_ARG_STRLEN (32 pages) with its NUL, so a longer value can never start Java.
inline constexpr std::size_t kMaxSettingLength = 32 * 4096 - 1;

struct LaunchSettings {
  std::string JavaHome;   // line 1: a Java installation directory
  std::string JavaFxDir;  // line 2: a JavaFX SDK directory
  std::string MainClass;  // line 3: the class the Java runtime runs
};

// Never fails for input/output reasons: a missing or unreadable file leaves
// the values it did not reach empty. A value longer than kMaxSettingLength
// raises ELaunchRefused; other failures (out of memory) pass on too.
LaunchSettings ReadSettings();

// The same for a file of another name; `read_fn` stands in for read(2) in tests.
using ReadFunction = ssize_t (*)(int fd, void* buffer, size_t size);
LaunchSettings ReadSettingsFrom(const char* path, ReadFunction read_fn);

#endif  // SETTINGS_SETTINGS_H_
