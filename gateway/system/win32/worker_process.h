#pragma once
// What the Windows backend's started workers and spares share: the table
// checkWorkers looks at, the loopback port a worker connects back to, the
// process start and the byte relay. Supervisor side only.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace gw::sys::win32 {

// A worker checkWorkers reports on; ended: its client's relay has ended.
void addWorker(HANDLE process, int id, std::shared_ptr<std::atomic<bool>> ended);

// A listening socket on 127.0.0.1 at a port of the system's choice, not
// inherited by workers; INVALID_SOCKET with a reason.
SOCKET loopbackListener(u_short& port, std::string& error);

// Starts this program with args and tail (already quoted), its standard
// streams ours. The process id, or 0 with a reason.
int startProcess(const std::vector<std::string>& args, const std::string& tail, HANDLE& process,
                 std::string& error);

// Copies what either side sends to the other until one side ends; closes
// neither.
void relayBytes(SOCKET client, SOCKET worker);

// True when s has something to read (or has ended) within ms.
bool readable(SOCKET s, int ms);

void noInherit(SOCKET s);
// For connections that carry a client's small requests and answers.
void noDelay(SOCKET s);

}  // namespace gw::sys::win32
