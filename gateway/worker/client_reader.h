#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "gateway/system/stream_socket.h"
#include "gateway/wire/client_stream.h"
#include "gateway/worker/job_gate.h"
#include "platform/window.h"

// Reads one client's ISO-on-TCP stream and hands every step to the worker's
// thread as a posted message whose lParam owns a ClientEvent; nothing more
// after the first end event. Each request handed on takes a job from the
// gate; with none left it reads on only while nothing is buffered (to see
// the client go), so a client that sends more than it may is held back by
// TCP. Linux: the worker's own message loop watches the socket, so a request
// costs no thread switch. Windows: a thread of its own blocks on the socket.
namespace gw {

class ClientReader {
 public:
  virtual ~ClientReader() = default;
  // The worker gave a job back: requests held back may go on.
  virtual void roomMade() = 0;
};

// wParam of the posted message is 0; lParam is a ClientEvent* the receiver
// deletes. maxTsdu bounds one joined request. Called on the thread that
// owns window; nullptr when it cannot start. Destroy it before the socket
// is closed.
std::unique_ptr<ClientReader> startClientReader(sys::Socket socket, plat::WindowHandle window,
                                                std::uint32_t message, std::size_t maxTsdu,
                                                std::shared_ptr<JobGate> gate);

}  // namespace gw
