#pragma once
#include "driver_host/driver_api.h"
#include "tools/gateway/gateway_options.h"
#include "tools/gateway/net_system.h"

namespace gw {

// A worker's whole job: one client on an accepted socket, from its
// connection request to its end, through one channel of the driver.
// Returns the process exit status (0 for a client that ended cleanly).
int serveClient(const GatewayOptions& options, const host::DriverApi& api, sys::Socket socket);

}  // namespace gw
