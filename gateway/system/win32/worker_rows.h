#pragma once
// What the Windows backend's workers and spares share: the rows of the
// supervisor's table, the loopback port a worker connects back to and the
// byte relay. Supervisor side only.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gateway/system/worker_process.h"

namespace gw::sys {

namespace win32 {

// The relay here copies every byte of a worker's client, so it knows when
// that connection ends, while the worker process may still be cleaning up.
struct WorkerProcess {
  HANDLE process;
  int id;
  std::shared_ptr<std::atomic<bool>> relayEnded;
  bool endReported;
};

// One spare's control line, shared with its keeper thread.
struct SpareLink;

// A listening socket on 127.0.0.1 at a port of the system's choice, not
// inherited by workers; INVALID_SOCKET with a reason.
SOCKET loopbackListener(u_short& port, std::string& error);

// Copies what either side sends to the other until one side ends; closes
// neither.
void relayBytes(SOCKET client, SOCKET worker);

}  // namespace win32

struct WorkerTable::Rows {
  std::vector<win32::WorkerProcess> workers;
  // Spares not yet handed over, by id.
  std::vector<std::pair<int, std::shared_ptr<win32::SpareLink>>> spares;
};

}  // namespace gw::sys
