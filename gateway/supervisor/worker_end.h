#pragma once
#include <string>

#include "gateway/system/worker_process.h"

// The log line's reason for the way a worker process ended.
namespace gw {

// Empty when the worker wrote its own line (exit 0 "closed", 1 "failed");
// otherwise e.g. "worker killed by signal 9 (SIGKILL)".
std::string workerEndReason(const sys::WorkerEnd& end);

}  // namespace gw
