// The launcher's only output of its own: the report of a failure that left
// the launch sequence, written to standard error before exit status 217.
#ifndef LAUNCHER_FAILURE_REPORT_H_
#define LAUNCHER_FAILURE_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr int kFailureExitStatus = 217;

struct FailureReport {
  enum class Kind {
    kException,     // "<ClassName>: <Message>"
    kForeignClass,  // "Exception object <ClassName> is not of class Exception."
    kNotAClass,     // "Exception object is not a valid class."
  };
  Kind kind;
  std::string_view class_name;
  std::string_view message;
  std::uintptr_t raise_address;
  const std::uintptr_t* frames;  // callers, innermost first
  std::size_t frame_count;
};

// Writes the report to `fd` without allocating memory. Returns false when
// the report could not be written whole.
bool WriteFailureReport(int fd, const FailureReport& report);

// Reports the failure being handled in the current catch block on standard
// error and ends the process with kFailureExitStatus.
[[noreturn]] void ReportCurrentFailureAndExit();

#endif  // LAUNCHER_FAILURE_REPORT_H_
