#pragma once
// What the Linux backend's workers and spares share: the rows of the
// supervisor's table and the start of this program with one socket of ours.
// Supervisor side only.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "gateway/system/worker_process.h"

namespace gw::sys {

struct WorkerTable::Rows {
  // The supervisor's own duplicate of each worker's client socket: it sees
  // the connection end (the client closing, or the worker shutting it down
  // before its clean-up) while the worker process still runs. -1 once it
  // has ended.
  std::vector<std::pair<pid_t, int>> watched;
};

namespace posix {

// Starts this program with args and "option FD", fd the one socket of ours
// it inherits besides the standard streams. Its process id, or -1 with a
// reason.
pid_t startWith(const std::vector<std::string>& args, const char* option, int fd,
                std::string& error);

}  // namespace posix

}  // namespace gw::sys
