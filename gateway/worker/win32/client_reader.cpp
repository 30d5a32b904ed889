// Windows: the client's reader is a thread blocked on its socket.
#include "gateway/worker/client_reader.h"

#include "gateway/system/thread.h"
#include "platform/clock.h"

namespace gw {

namespace {

struct Reader {
  sys::Socket socket;
  plat::WindowHandle window;
  std::uint32_t message;
  std::size_t maxTsdu;
  std::shared_ptr<JobGate> gate;
};

void post(const Reader& r, ClientEvent* e) {
  // The queue may be full for a moment; the worker drains it.
  for (int i = 0; i < 5000; ++i) {
    if (plat::postMessage(r.window, r.message, 0, reinterpret_cast<std::intptr_t>(e))) return;
    plat::sleepMs(1);
  }
  delete e;
}

ClientEvent* event(ClientEvent::Kind kind, std::string text = {}) {
  auto* e = new ClientEvent;
  e->kind = kind;
  e->text = std::move(text);
  return e;
}

void readerMain(void* arg) {
  std::unique_ptr<Reader> owned(static_cast<Reader*>(arg));
  const Reader& r = *owned;
  ClientStream stream(r.maxTsdu);
  std::uint8_t buffer[4096];
  for (;;) {
    while (r.gate->mayTake()) {
      auto e = std::make_unique<ClientEvent>();
      if (!stream.next(*e)) break;
      if (e->isJob()) r.gate->take();
      const bool ends = e->ends();
      post(r, e.release());
      if (ends) return;
    }
    // No job left: what is buffered waits for one, and nothing more is read.
    if (stream.buffered() > 0 && !r.gate->mayTake()) {
      r.gate->waitForRoom();
      continue;
    }
    int n = sys::receiveSome(r.socket, buffer, sizeof buffer);
    if (n <= 0) {
      post(r, event(ClientEvent::closed,
                    n == 0 ? "client closed the connection" : "client connection lost"));
      return;
    }
    stream.push(buffer, static_cast<std::size_t>(n));
  }
}

// The thread owns its state and ends when the socket is shut down; the gate
// wakes it when a job is given back.
class ThreadReader : public ClientReader {
 public:
  void roomMade() override {}
};

}  // namespace

std::unique_ptr<ClientReader> startClientReader(sys::Socket socket, plat::WindowHandle window,
                                                std::uint32_t message, std::size_t maxTsdu,
                                                std::shared_ptr<JobGate> gate) {
  auto* r = new Reader{socket, window, message, maxTsdu, std::move(gate)};
  if (sys::startThread(readerMain, r)) return std::make_unique<ThreadReader>();
  delete r;
  return nullptr;
}

}  // namespace gw
