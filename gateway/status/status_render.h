#pragma once
#include <cstdint>
#include <string>

#include "gateway/status/status_board.h"

// The status page, its JSON and its metrics, from one snapshot.
namespace gw {

std::string statusJson(const StatusSnapshot& s, std::int64_t nowUnix);
std::string statusPage(const StatusSnapshot& s, std::int64_t nowUnix, int refreshSeconds);
// Prometheus text format 0.0.4.
std::string statusMetrics(const StatusSnapshot& s);

// "2025-03-30 14:05:09 +02:00": a moment in the machine's time zone, with
// its offset from UTC.
std::string localTimeText(std::int64_t unixSeconds);

}  // namespace gw
