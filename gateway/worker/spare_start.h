#pragma once
#include "driver_host/driver_api.h"
#include "gateway/config/gateway_options.h"
#include "gateway/system/net_system.h"

// A spare worker: started before its client, it opens the driver first, says
// so over its control socket and serves the one client the supervisor then
// hands over it ("PEER" or "PEER read-only" beside the socket).
namespace gw {

// Runs on the worker's thread. 0 without a client when the supervisor went
// away; otherwise as serveClient.
int serveSpare(const GatewayOptions& options, const host::DriverApi& api, sys::Socket control);

}  // namespace gw
