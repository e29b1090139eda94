#include "launcher/failure_report.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "exception/exception.h"

namespace {

std::string Written(const FailureReport& report) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  EXPECT_TRUE(WriteFailureReport(fds[1], report));
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

TEST(WriteFailureReport, WritesEachShapeWithUpperCaseSixteenDigitAddresses) {
  const std::uintptr_t frames[] = {0x402c10, 0xABCDEF0123456789};
  EXPECT_EQ(Written({FailureReport::Kind::kException, "EProcess", "Executable not found: \"java\"", 0x401a2b, frames, 2}),
            "An unhandled exception occurred at $0000000000401A2B:\n"
            "EProcess: Executable not found: \"java\"\n"
            "  $0000000000401A2B\n"
            "  $0000000000402C10\n"
            "  $ABCDEF0123456789\n"
            "\n");
  EXPECT_EQ(Written({FailureReport::Kind::kForeignClass, "std::bad_cast", {}, 0x10, nullptr, 0}),
            "An unhandled exception occurred at $0000000000000010:\n"
            "Exception object std::bad_cast is not of class Exception.\n"
            "  $0000000000000010\n"
            "\n");
  EXPECT_EQ(Written({FailureReport::Kind::kNotAClass, {}, {}, 0, nullptr, 0}),
            "An unhandled exception occurred at $0000000000000000:\n"
            "Exception object is not a valid class.\n"
            "  $0000000000000000\n"
            "\n");
}

TEST(WriteFailureReport, FailsQuietlyWhenStandardErrorIsClosed) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(WriteFailureReport(fds[1], {FailureReport::Kind::kNotAClass, {}, {}, 0, nullptr, 0}));
}

TEST(ReadableClassName, ReadsTheShapesItKnowsAndLeavesOthersAsWritten) {
  struct Case {
    const char* mangled;
    std::size_t room;
    std::string readable;
  };
  const Case cases[] = {
      {"St9bad_alloc", 64, "std::bad_alloc"},
      {"N2ns5ClassE", 64, "ns::Class"},
      {"N12_GLOBAL__N_13app7FailureE", 64, "(anonymous namespace)::app::Failure"},
      {"N12_GLOBAL_$N_13app7FailureE", 64, "(anonymous namespace)::app::Failure"},  // as the demangler reads it
      {"N2ns5ClassE", 9, "ns::Class"},                                             // exactly the room
      {"N2ns5ClassE", 8, "N2ns5ClassE"},                                           // one byte short
      {"N2ns9ClassE", 64, "N2ns9ClassE"},                                          // a length past the end
      {"N2ns5Class", 64, "N2ns5Class"},                                            // no closing E
      {"i", 64, "i"},
      {"", 64, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(ReadableClassName(c.mangled, out, c.room), c.readable) << c.mangled << " in " << c.room;
  }
}

// What the C++ runtime's demangler makes of a class name; the name as written
// where it reads none.
std::string Demangled(const char* mangled) {
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string result = status == 0 && readable != nullptr ? readable : mangled;
  std::free(readable);
  return result;
}

// Each name it reads it reads as the runtime's demangler does: the class in the
// global namespace, std's nested classes, every spelling of the anonymous
// namespace and the names that only look like it, lengths of two digits.
TEST(ReadableClassName, ReadsEachNameItKnowsAsTheRuntimesDemanglerDoes) {
  struct Case {
    const char* mangled;
    std::size_t room;
    const char* readable;
  };
  const Case cases[] = {
      {"7Failure", 64, "Failure"},
      {"NSt8ios_base7failureE", 64, "std::ios_base::failure"},
      {"N12_GLOBAL_.N_13app7FailureE", 64, "(anonymous namespace)::app::Failure"},
      {"N10_GLOBAL__N3app7FailureE", 64, "(anonymous namespace)::app::Failure"},  // the shortest spelling
      {"N12_GLOBAL__X_13app7FailureE", 64, "_GLOBAL__X_1::app::Failure"},
      {"N12_GLOBAL_XN_13app7FailureE", 64, "_GLOBAL_XN_1::app::Failure"},
      {"N2nsE", 64, "ns"},
      {"N3abc12ClassOfTwelvE", 64, "abc::ClassOfTwelv"},
      {"St9bad_alloc", 14, "std::bad_alloc"},  // exactly the room
      // Left as written: other shapes, and names that do not fit.
      {"St9bad_alloc", 13, "St9bad_alloc"},
      {"St9bad_alloc", 2, "St9bad_alloc"},
      {"7Failurex", 64, "7Failurex"},
      {"N2ns5ClassEx", 64, "N2ns5ClassEx"},
      {"N9_GLOBAL__N3appE", 64, "N9_GLOBAL__N3appE"},
      {"StSt9bad_alloc", 64, "StSt9bad_alloc"},
      {"St", 64, "St"},
      {"NE", 64, "NE"},
      {"N", 64, "N"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(ReadableClassName(c.mangled, out, c.room), c.readable) << c.mangled << " in " << c.room;
    if (std::string(c.readable) != c.mangled) {
      EXPECT_EQ(Demangled(c.mangled), c.readable) << c.mangled;
    }
  }
}

using Clock = std::chrono::steady_clock;

// A full stream is waited for 5 seconds in all: long enough for a slow
// reader, short enough that the launcher still ends.
constexpr auto kStreamWait = std::chrono::seconds(5);
constexpr auto kLeeway = std::chrono::milliseconds(800);

// A non-blocking pipe of one page, full.
void FullOnePagePipe(int fds[2]) {
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  for (char block[4096] = {}; write(fds[1], block, sizeof block) > 0;) {
  }
}

// A full stream is given up 5 seconds after the first wait began, whatever
// its reader does meanwhile.
struct FullStreamCase {
  const char* name;
  std::chrono::milliseconds page_every;  // how often the reader takes a page; 0: never
};

// How long WriteFailureReport took on a full pipe of one page, read as `c` says,
// and whether it reported success. A report of 64 pages: 13 s at a page in 200 ms.
std::pair<Clock::duration, bool> TimedWriteToAFullStream(const FullStreamCase& c) {
  int fds[2];
  FullOnePagePipe(fds);
  std::atomic<bool> stop = false;
  std::thread reader([&] {
    while (c.page_every.count() > 0 && !stop) {
      std::this_thread::sleep_for(c.page_every);
      char page[4096];
      static_cast<void>(read(fds[0], page, sizeof page));
    }
  });
  const std::string message(64 * 4096, 'm');
  const auto start = Clock::now();
  const bool written = WriteFailureReport(fds[1], {FailureReport::Kind::kException, "E", message, 0, nullptr, 0});
  const auto waited = Clock::now() - start;
  stop = true;
  reader.join();
  close(fds[0]);
  close(fds[1]);
  return {waited, written};
}

// The cases run side by side, so that the suite waits 5 seconds once.
TEST(WriteFailureReport, GivesUpOnAFullNonBlockingStreamAfterTheWholeWait) {
  const FullStreamCase cases[] = {
      {"stays full", std::chrono::milliseconds(0)},  // the wait for it ends
      // Each page read makes the stream ready again: the wait must not start afresh.
      {"a trickling reader", std::chrono::milliseconds(200)},
  };
  alarm(60);  // a wait without end fails the run instead of hanging it
  std::vector<std::future<std::pair<Clock::duration, bool>>> runs;
  for (const FullStreamCase& c : cases) runs.push_back(std::async(std::launch::async, TimedWriteToAFullStream, c));
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto [waited, written] = runs[i].get();
    EXPECT_FALSE(written) << cases[i].name;
    EXPECT_GE(waited, kStreamWait - std::chrono::milliseconds(10)) << cases[i].name;
    EXPECT_LE(waited, kStreamWait + kLeeway) << cases[i].name;
  }
  alarm(0);
}

// A report larger than the stream takes at once goes out in pieces, each
// once and in order.
TEST(WriteFailureReport, WritesAReportLargerThanTheStreamWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, 0), 0);  // the reader waits; the writer must not
  std::string received;
  std::thread reader([&] {
    char buffer[1000];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
  });
  std::string message;
  for (int i = 0; message.size() < 20000; ++i) message += std::to_string(i) + " ";
  const std::uintptr_t frames[] = {0x402c10};
  alarm(60);
  const bool written =
      WriteFailureReport(fds[1], {FailureReport::Kind::kException, "EProcess", message, 0x401a2b, frames, 1});
  alarm(0);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(written);
  EXPECT_TRUE(received ==
              "An unhandled exception occurred at $0000000000401A2B:\nEProcess: " + message +
                  "\n  $0000000000401A2B\n  $0000000000402C10\n\n")
      << received.size() << " bytes received";
}

namespace app {
struct Failure {};
}  // namespace app

// The report of `failure_line` (a regular expression) raised at an address
// that is one: failures that carry none are placed at the handler.
std::string ReportPattern(const std::string& failure_line) {
  return "^An unhandled exception occurred at \\$0*[1-9A-F][0-9A-F]*:\n" + failure_line + "\n  \\$0*[1-9A-F]";
}

// The whole top level: what is raised, the line it gives, status 217.
TEST(ReportCurrentFailureAndExitDeathTest, NamesTheFailureAndEndsWith217) {
  const auto report = [](auto raise) {
    try {
      raise();
    } catch (...) {
      ReportCurrentFailureAndExit();
    }
  };
  EXPECT_EXIT(report([] { throw EProcess("Failed to Fork process"); }), testing::ExitedWithCode(217),
              ReportPattern("EProcess: Failed to Fork process"));
  EXPECT_EXIT(report([] { throw std::bad_alloc(); }), testing::ExitedWithCode(217),
              ReportPattern("EOutOfMemory: Out of memory"));
  EXPECT_EXIT(report([] { throw std::runtime_error("x"); }), testing::ExitedWithCode(217),
              ReportPattern("Exception object std::runtime_error is not of class Exception."));
  EXPECT_EXIT(report([] { throw app::Failure(); }), testing::ExitedWithCode(217),
              ReportPattern("Exception object \\(anonymous namespace\\)::app::Failure is not of class Exception."));
  EXPECT_EXIT(report([] { throw 42; }), testing::ExitedWithCode(217),
              ReportPattern("Exception object is not a valid class."));
}

}  // namespace
