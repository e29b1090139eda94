#include "exception/exception.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace {

std::uintptr_t g_raisers_return_address = 0;

// Not inlined: a frame of its own, whose caller is known.
template <typename Failure>
__attribute__((noinline)) void RaiseHere() {
  g_raisers_return_address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  throw Failure("raised here");
}

// The report names where the failure was raised, then who called that, and
// no address that is not one; for every class of the family.
TEST(Exception, RecordsTheRaiseSiteThenItsCallers) {
  struct Case {
    const char* name;
    void (*raise)();
  };
  const Case cases[] = {{"EInOutError", RaiseHere<EInOutError>},
                        {"EProcess", RaiseHere<EProcess>},
                        {"ELaunchRefused", RaiseHere<ELaunchRefused>}};
  for (const Case& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << c.name << " not raised";
    } catch (const Exception& failure) {
      EXPECT_STREQ(failure.ClassName(), c.name);
      EXPECT_GT(failure.RaiseAddress(), reinterpret_cast<std::uintptr_t>(c.raise)) << c.name << " raised in RaiseHere";
      ASSERT_GE(failure.CallerFrameCount(), 1u) << c.name;
      EXPECT_EQ(failure.CallerFrames()[0], g_raisers_return_address) << c.name << ": RaiseHere's caller comes next";
      for (std::size_t i = 0; i < failure.CallerFrameCount(); ++i) EXPECT_NE(failure.CallerFrames()[i], 0u) << i;
    }
  }
}

}  // namespace
