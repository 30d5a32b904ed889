#pragma once
#include <cstdint>
#include <ctime>
#include <string>

// Times that people read, in the machine's own time zone with its offset
// from UTC: the status page's and the Windows service log's. Safe on any
// thread. localCalendar has one backend per system, chosen by CMake; the
// rest is the same everywhere.
namespace gw::sys {

// The calendar fields of unixSeconds in the machine's time zone; false when
// the system cannot give them.
bool localCalendar(std::int64_t unixSeconds, std::tm& out);

enum class StampStyle {
  page,  // 2026-12-13 19:05:03 +01:00
  log,   // 2026-12-13T19:05:03+01:00, as journald stamps the Linux service's lines
};

// local: the calendar of a moment; offsetSeconds: local time minus UTC.
std::string stampWithOffset(const std::tm& local, std::int64_t offsetSeconds, StampStyle style);
// The offset of the zone in which unixSeconds reads as local.
std::int64_t offsetFromUtc(const std::tm& local, std::int64_t unixSeconds);
// unixSeconds in the machine's zone; in UTC, which says so by its offset,
// when the system gives no zone.
std::string localStamp(std::int64_t unixSeconds, StampStyle style);

}  // namespace gw::sys
