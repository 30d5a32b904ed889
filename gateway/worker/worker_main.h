#pragma once
#include "gateway/config/gateway_options.h"

// A worker's process: started for its client (--serve-socket) or as a spare
// (--spare-socket), it loads its own copy of the driver and serves one
// client through it. Runs on the process's main thread and never returns
// to its caller but with a bad socket text (2) or a driver that would not
// load (1); otherwise the process ends with the client's status.
namespace gw {

int runWorker(const GatewayOptions& options);

}  // namespace gw
