#include "launcher/exception.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace {

std::uintptr_t g_raisers_return_address = 0;

// Not inlined: a frame of its own, whose caller is known.
__attribute__((noinline)) void RaiseHere() {
  g_raisers_return_address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  throw EProcess("raised here");
}

// The report names where the failure was raised, then who called that, and
// no address that is not one.
TEST(Exception, RecordsTheRaiseSiteThenItsCallers) {
  try {
    RaiseHere();
    FAIL() << "not raised";
  } catch (const Exception& failure) {
    EXPECT_GT(failure.RaiseAddress(), reinterpret_cast<std::uintptr_t>(&RaiseHere)) << "raised inside RaiseHere";
    ASSERT_GE(failure.CallerFrameCount(), 1u);
    EXPECT_EQ(failure.CallerFrames()[0], g_raisers_return_address) << "RaiseHere's caller comes next";
    EXPECT_NE(failure.RaiseAddress(), 0u);
    for (std::size_t i = 0; i < failure.CallerFrameCount(); ++i) EXPECT_NE(failure.CallerFrames()[i], 0u) << i;
  }
}

}  // namespace
