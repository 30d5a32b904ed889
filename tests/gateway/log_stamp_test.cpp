// The Windows service's log stamps: local time with its offset, as journald
// gives the Linux service's lines.
#include "gateway/system/log_stamp.h"

#include <gtest/gtest.h>

namespace {

TEST(LogStamp, LocalTimeWithItsOffset) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 13;
  t.tm_hour = 19;
  t.tm_min = 5;
  t.tm_sec = 3;
  struct Case {
    long offsetSeconds;
    const char* stamp;
  } cases[] = {
      {3600, "2026-12-13T19:05:03+01:00"},      {0, "2026-12-13T19:05:03+00:00"},
      {-5 * 3600, "2026-12-13T19:05:03-05:00"}, {19800, "2026-12-13T19:05:03+05:30"},
      {-9000, "2026-12-13T19:05:03-02:30"},     {14 * 3600, "2026-12-13T19:05:03+14:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(gw::sys::logStamp(t, c.offsetSeconds), c.stamp);
}

}  // namespace
