#include "launcher/failure_report.h"

#include <cxxabi.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <typeinfo>

#include "exception/exception.h"

namespace {

constexpr char kHeader[] = "An unhandled exception occurred at $";
constexpr std::size_t kHexDigits = 16;
constexpr std::size_t kAddressLineLength = 3 + kHexDigits + 1;  // "  $" digits LF
constexpr std::size_t kMaxAddressLines = Exception::kMaxFrames + 1;

void FormatHex(std::uintptr_t value, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = kHexDigits; i-- > 0; value >>= 4) out[i] = kDigits[value & 0xF];
}

char* AppendAddressLine(std::uintptr_t address, char* out) {
  std::memcpy(out, "  $", 3);
  FormatHex(address, out + 3);
  out[3 + kHexDigits] = '\n';
  return out + kAddressLineLength;
}

iovec Piece(std::string_view text) { return {const_cast<char*>(text.data()), text.size()}; }

// How long, in all, the report waits for a non-blocking standard error that is
// full: long enough for a slow reader, short enough that the launcher still ends.
constexpr int kStreamWaitMs = 5000;

long MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail: the clock always exists
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Waits until `fd` takes bytes again or `deadline_ms` passes; false then. The
// deadline is fixed at the first wait, so that a stream that keeps saying
// "ready" but takes nothing still ends the wait.
bool AwaitWritable(int fd, long& deadline_ms) {
  if (deadline_ms == 0) deadline_ms = MonotonicMs() + kStreamWaitMs;
  for (long left = deadline_ms - MonotonicMs(); left > 0; left = deadline_ms - MonotonicMs()) {
    pollfd stream{fd, POLLOUT, 0};
    const int ready = poll(&stream, 1, static_cast<int>(left));
    if (ready > 0) return true;  // writable, or broken: the next write tells
    if (ready == 0 || errno != EINTR) return false;
  }
  return false;
}

// writev until everything is out; false when the stream refuses or stays full.
bool WriteAll(int fd, iovec* pieces, int count) {
  long wait_deadline_ms = 0;
  while (count > 0) {
    const ssize_t written = writev(fd, pieces, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && AwaitWritable(fd, wait_deadline_ms)) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(written);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return true;
}

// "_GLOBAL__N_1" as compilers write it; the other spellings the C++ runtime's
// demangler takes for the same, so that both always agree.
bool IsAnonymousNamespace(std::string_view part) {
  return part.size() >= 10 && part.starts_with("_GLOBAL_") && (part[8] == '.' || part[8] == '_' || part[8] == '$') &&
         part[9] == 'N';
}

}  // namespace

std::string_view ReadableClassName(const char* mangled, char* out, std::size_t capacity) {
  const char* in = mangled;
  std::size_t used = 0;
  const bool nested = *in == 'N';
  if (nested) ++in;
  auto append = [&](std::string_view part) {
    if (used + part.size() > capacity) return false;
    std::memcpy(out + used, part.data(), part.size());
    used += part.size();
    return true;
  };
  if (in[0] == 'S' && in[1] == 't') {
    in += 2;
    if (!append("std")) return mangled;
  }
  do {
    if (*in < '1' || *in > '9') return mangled;
    std::size_t length = 0;
    while (*in >= '0' && *in <= '9') length = length * 10 + static_cast<std::size_t>(*in++ - '0');
    if (std::strlen(in) < length) return mangled;
    std::string_view part(in, length);
    if (IsAnonymousNamespace(part)) part = "(anonymous namespace)";
    if ((used > 0 && !append("::")) || !append(part)) return mangled;
    in += length;
  } while (nested && *in != 'E');
  if (nested) ++in;
  return *in == '\0' ? std::string_view(out, used) : std::string_view(mangled);
}

namespace {

// A reader that has gone or a file-size limit must not end the launcher by a
// signal before its status says what happened: the write fails instead.
void KeepWriteSignalsFromEndingTheProcess() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // Cannot fail: both signals may be ignored and the arguments are valid.
  for (int signal_number : {SIGPIPE, SIGXFSZ}) sigaction(signal_number, &ignore, nullptr);
}

[[noreturn]] void WriteAndExit(const FailureReport& report) {
  KeepWriteSignalsFromEndingTheProcess();
  WriteFailureReport(STDERR_FILENO, report);  // the status is 217 whether or not it got out
  _exit(kFailureExitStatus);
}

}  // namespace

bool WriteFailureReport(int fd, const FailureReport& report) {
  char header_address[kHexDigits + 2];
  FormatHex(report.raise_address, header_address);
  std::memcpy(header_address + kHexDigits, ":\n", 2);

  char address_lines[kMaxAddressLines * kAddressLineLength + 1];
  char* end = AppendAddressLine(report.raise_address, address_lines);
  for (std::size_t i = 0; i < report.frame_count && i + 1 < kMaxAddressLines; ++i) {
    end = AppendAddressLine(report.frames[i], end);
  }
  *end++ = '\n';

  iovec pieces[8];
  int count = 0;
  pieces[count++] = Piece(kHeader);
  pieces[count++] = Piece({header_address, sizeof header_address});
  switch (report.kind) {
    case FailureReport::Kind::kException:
      pieces[count++] = Piece(report.class_name);
      pieces[count++] = Piece(": ");
      pieces[count++] = Piece(report.message);
      pieces[count++] = Piece("\n");
      break;
    case FailureReport::Kind::kForeignClass:
      pieces[count++] = Piece("Exception object ");
      pieces[count++] = Piece(report.class_name);
      pieces[count++] = Piece(" is not of class Exception.\n");
      break;
    case FailureReport::Kind::kNotAClass:
      pieces[count++] = Piece("Exception object is not a valid class.\n");
      break;
  }
  pieces[count++] = Piece({address_lines, static_cast<std::size_t>(end - address_lines)});
  return WriteAll(fd, pieces, count);
}

// Not inlined, so that its return address lies in the handler that called it.
__attribute__((noinline)) void ReportCurrentFailureAndExit() {
  const auto handler_address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  try {
    throw;
  } catch (const Exception& failure) {
    WriteAndExit({FailureReport::Kind::kException, failure.ClassName(), failure.Message(),
                  failure.RaiseAddress(), failure.CallerFrames(), failure.CallerFrameCount()});
  } catch (const std::bad_alloc&) {
    WriteAndExit({FailureReport::Kind::kException, kOutOfMemoryClassName, kOutOfMemoryMessage,
                  handler_address, nullptr, 0});
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr || dynamic_cast<const abi::__class_type_info*>(type) == nullptr) {
      WriteAndExit({FailureReport::Kind::kNotAClass, {}, {}, handler_address, nullptr, 0});
    }
    static char name[256];
    WriteAndExit({FailureReport::Kind::kForeignClass, ReadableClassName(type->name(), name, sizeof name), {},
                  handler_address, nullptr, 0});
  }
}
