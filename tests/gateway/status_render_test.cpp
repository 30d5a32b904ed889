// The status page's times: the calendar of the machine's zone with its
// offset from UTC, whichever side of UTC and across a day's end.
#include "gateway/status/status_render.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

std::tm calendar(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(GatewayStatusRender, LocalTimesCarryTheirOffsetFromUtc) {
  struct Case {
    std::tm local;
    std::int64_t unixSeconds;
    const char* text;
  } cases[] = {
      {calendar(1970, 1, 1, 0, 0, 0), 0, "1970-01-01 00:00:00 +00:00"},
      // 2024-03-31 01:30:00 UTC, in summer time east of it.
      {calendar(2024, 3, 31, 3, 30, 0), 1711848600, "2024-03-31 03:30:00 +02:00"},
      // 2024-12-31 18:30:00 UTC, 5:45 ahead: the next day, the next year.
      {calendar(2025, 1, 1, 0, 15, 0), 1735669800, "2025-01-01 00:15:00 +05:45"},
      // West of UTC, the day before.
      {calendar(1969, 12, 31, 19, 30, 0), 0, "1969-12-31 19:30:00 -04:30"},
  };
  for (const Case& c : cases) EXPECT_EQ(gw::timeWithOffset(c.local, c.unixSeconds), c.text);
}

}  // namespace
