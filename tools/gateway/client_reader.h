#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/window.h"
#include "tools/gateway/client_stream.h"
#include "tools/gateway/job_gate.h"
#include "tools/gateway/net_system.h"

// Reads one client's ISO-on-TCP stream on a thread of its own and hands
// every step to the worker's thread as a posted message whose lParam owns a
// ClientEvent. The thread ends after the first end event. Each request
// handed on takes a job from the gate; with none left the thread reads on
// only while nothing is buffered (to see the client go), so a client that
// sends more than it may is held back by TCP.
namespace gw {

// wParam of the posted message is 0; lParam is a ClientEvent* the receiver
// deletes. maxTsdu bounds one joined request.
bool startClientReader(sys::Socket socket, plat::WindowHandle window, std::uint32_t message,
                       std::size_t maxTsdu, std::shared_ptr<JobGate> gate);

}  // namespace gw
