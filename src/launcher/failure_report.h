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

// A readable name for the C++ classes the launcher can meet ("St9bad_alloc"
// is std::bad_alloc, "N2ns5ClassE" is ns::Class), written into `out` (at most
// `capacity` bytes) without allocating. Names of other shapes, or too long for
// `out`, are returned as the compiler wrote them. `mangled` is NUL-ended.
std::string_view ReadableClassName(const char* mangled, char* out, std::size_t capacity);

// Reports the failure being handled in the current catch block on standard
// error and ends the process with kFailureExitStatus.
[[noreturn]] void ReportCurrentFailureAndExit();

#endif  // LAUNCHER_FAILURE_REPORT_H_
