#pragma once
#include <cstdio>
#include <ctime>
#include <string>

// A log line's time stamp as journald shows the Linux service's: local time
// with its offset from UTC, e.g. 2026-12-13T19:05:03+01:00.
namespace gw::sys {

// local: the broken-down local time; offsetSeconds: local time minus UTC.
inline std::string logStamp(const std::tm& local, long offsetSeconds) {
  const char sign = offsetSeconds < 0 ? '-' : '+';
  // A day at most: no zone is further from UTC.
  const int minutes =
      static_cast<int>((offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60 % 1440);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign,
                minutes / 60, minutes % 60);
  return text;
}

}  // namespace gw::sys
