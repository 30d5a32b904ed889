#pragma once
#include <string>

// The service's log, beside the program. A service has no console: its
// standard output and error become a pipe, which its workers inherit, and a
// thread of the service writes each line that comes through it to the file
// behind a time stamp (local time with its offset), as journald stamps the
// Linux service's lines.
namespace gw::sys {

// Once, at the service's start, before any worker. false when the file
// cannot be opened for appending (the lines then go nowhere).
bool openServiceLog(const std::string& path);
// Writes line as the service's last and returns once it is in the file (or
// after two seconds): everything written before it is there too.
void lastServiceLine(const std::string& line);

}  // namespace gw::sys
