#pragma once
// How the Windows backend starts this program again for a worker or a
// spare. Supervisor side only.
#include <windows.h>

#include <string>
#include <vector>

namespace gw::sys::win32 {

// Starts this program with args and tail (already quoted), its standard
// streams ours. The process id, or 0 with a reason.
int startProcess(const std::vector<std::string>& args, const std::string& tail, HANDLE& process,
                 std::string& error);

}  // namespace gw::sys::win32
