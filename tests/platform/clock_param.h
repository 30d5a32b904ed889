#pragma once
#include <gtest/gtest.h>

#include "tests/platform/pump_helpers.h"

namespace platformtest {

// Every case runs on the real clock, and on Linux on the virtual clock too.
class ClockTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { useClock(GetParam()); }
  void TearDown() override { useClock(false); }
  bool virtualClock() const { return GetParam(); }
  // Scheduling slack: none under the virtual clock.
  std::int32_t slack() const { return virtualClock() ? 0 : 60; }
};

inline std::string clockName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "VirtualClock" : "RealClock";
}

#if defined(_WIN32)
#define PLATFORM_CLOCKS ::testing::Values(false)
#else
#define PLATFORM_CLOCKS ::testing::Values(false, true)
#endif

}  // namespace platformtest
