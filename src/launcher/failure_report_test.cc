#include "launcher/failure_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>

#include "gtest/gtest.h"
#include "launcher/exception.h"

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

// A full stream that nobody reads: the wait for it ends, and the report is given up.
TEST(WriteFailureReport, GivesUpOnAFullNonBlockingStreamThatStaysFull) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  for (char block[4096] = {}; write(fds[1], block, sizeof block) > 0;) {
  }
  alarm(60);  // a wait without end fails the run instead of hanging it
  EXPECT_FALSE(WriteFailureReport(fds[1], {FailureReport::Kind::kNotAClass, {}, {}, 0, nullptr, 0}));
  alarm(0);
  close(fds[0]);
  close(fds[1]);
}

namespace app {
struct Failure {};
}  // namespace app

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
              "\nEProcess: Failed to Fork process\n  \\$");
  EXPECT_EXIT(report([] { throw std::bad_alloc(); }), testing::ExitedWithCode(217),
              "\nEOutOfMemory: Out of memory\n");
  EXPECT_EXIT(report([] { throw std::runtime_error("x"); }), testing::ExitedWithCode(217),
              "\nException object std::runtime_error is not of class Exception.\n");
  EXPECT_EXIT(report([] { throw app::Failure(); }), testing::ExitedWithCode(217),
              "\nException object \\(anonymous namespace\\)::app::Failure is not of class Exception.\n");
  EXPECT_EXIT(report([] { throw 42; }), testing::ExitedWithCode(217), "\nException object is not a valid class.\n");
}

}  // namespace
