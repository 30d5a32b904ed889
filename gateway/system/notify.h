#pragma once
#include <string>

// What the gateway tells a service manager that started it, and how it
// writes its lines for that manager's log. Under systemd (Type=notify) the
// manager's socket takes one datagram per message (READY=1, STATUS=...);
// elsewhere these do nothing. One backend per system, chosen by CMake.
namespace gw::sys {

// Sends state (lines "KEY=VALUE") to the manager; false when none listens.
bool notifyServiceManager(const std::string& state);

// "zorv_gateway[PID]" (or "zorv_gateway" without withPid) and separator in
// front of a line, or nothing when standard error goes to a log that tags
// each line itself with the program's name and process id (journald).
std::string logTag(const char* separator = ": ", bool withPid = true);

}  // namespace gw::sys
