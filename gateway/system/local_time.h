#pragma once
#include <cstdint>
#include <ctime>

// The machine's own time zone, for times that people read (the status
// page). Safe on any thread. One backend per system, chosen by CMake.
namespace gw::sys {

// The calendar fields of unixSeconds in the machine's time zone; false when
// the system cannot give them.
bool localCalendar(std::int64_t unixSeconds, std::tm& out);

}  // namespace gw::sys
