#pragma once
#include "driver_host/driver_api.h"
#include "gateway/config/gateway_options.h"
#include "gateway/system/stream_socket.h"

namespace gw {

// A worker's whole job: one client on an accepted socket, from its
// connection request to its end, through one channel of the driver.
// Returns the process exit status (0 for a client that ended cleanly).
int serveClient(const GatewayOptions& options, const host::DriverApi& api, sys::Socket socket);

// A spare worker: opens the driver first, says so over its control socket,
// then serves the one client the supervisor hands over it ("PEER" or
// "PEER read-only" beside the socket). 0 without a client when the
// supervisor went away.
int serveSpare(const GatewayOptions& options, const host::DriverApi& api, sys::Socket control);

}  // namespace gw
