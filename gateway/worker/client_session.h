#pragma once
#include <cstdint>

#include "driver_host/driver_api.h"
#include "gateway/config/gateway_options.h"
#include "gateway/system/stream_socket.h"
#include "gateway/worker/driver_channel.h"

// A worker's whole job: one client on an accepted socket, from its
// connection request to its end, through one channel of the driver. Runs on
// the worker's thread; returns the process exit status (0 for a client that
// ended cleanly).
namespace gw {

int serveClient(const GatewayOptions& options, const host::DriverApi& api, sys::Socket socket);

// A spare's channel before its client came: open all that time, its
// watchdog's time-out answers dropped (they are not the client's).
struct SpareHistory {
  std::uint32_t idleSeconds = 0;
  unsigned idleTimeouts = 0;
};

// The same on the caller's channel; with spare, the channel is open already.
int serveClient(const GatewayOptions& options, DriverChannel& driver, sys::Socket socket,
                const SpareHistory* spare);

}  // namespace gw
