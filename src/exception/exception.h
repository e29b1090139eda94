// Failure classes of the launcher. Failures are raised as C++ exceptions;
// handlers select by class and let other classes pass.
#ifndef EXCEPTION_EXCEPTION_H_
#define EXCEPTION_EXCEPTION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// Root of the failure family: a class name and a message, plus the code
// addresses recorded where the failure was raised, for the failure report.
// The constructor takes its caller for the raise site, so the constructors of
// the classes below are inlined into the raiser, also in an unoptimised build
// (an inherited constructor would be a frame of its own there).
class Exception {
 public:
  static constexpr std::size_t kMaxFrames = 16;

  explicit Exception(std::string message);
  virtual ~Exception() = default;

  virtual const char* ClassName() const { return "Exception"; }
  const std::string& Message() const { return message_; }

  // Address in the code that raised the failure.
  std::uintptr_t RaiseAddress() const { return frames_[0]; }
  // Callers' return addresses, innermost first, as far as the unwinder knows them.
  const std::uintptr_t* CallerFrames() const { return frames_.data() + 1; }
  std::size_t CallerFrameCount() const { return frame_count_ > 0 ? frame_count_ - 1 : 0; }

 private:
  std::string message_;
  std::array<std::uintptr_t, kMaxFrames> frames_{};
  std::size_t frame_count_ = 0;
};

// The settings file could not be opened, read or closed.
class EInOutError : public Exception {
 public:
  [[gnu::always_inline]] explicit EInOutError(std::string message) : Exception(std::move(message)) {}
  const char* ClassName() const override { return "EInOutError"; }
};

// A child process could not be started.
class EProcess : public Exception {
 public:
  [[gnu::always_inline]] explicit EProcess(std::string message) : Exception(std::move(message)) {}
  const char* ClassName() const override { return "EProcess"; }
};

// The launcher will not start Java: the settings can never work (a value
// longer than any program argument), its own folder (the class path) is
// unknown, or it runs with privileges that it must not lend to whatever
// "init.ini" names.
class ELaunchRefused : public Exception {
 public:
  [[gnu::always_inline]] explicit ELaunchRefused(std::string message) : Exception(std::move(message)) {}
  const char* ClassName() const override { return "ELaunchRefused"; }
};

// Memory ran out. The C++ runtime signals this as std::bad_alloc; the top
// level reports it under this name, as a member of the family.
inline constexpr const char kOutOfMemoryClassName[] = "EOutOfMemory";
inline constexpr const char kOutOfMemoryMessage[] = "Out of memory";

#endif  // EXCEPTION_EXCEPTION_H_
