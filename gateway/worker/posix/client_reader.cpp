// Linux: the client's reader runs on the worker's thread, woken by the
// message loop when the socket is readable.
#include "gateway/worker/client_reader.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "platform/descriptor_watch.h"

namespace gw {

namespace {

constexpr std::uint32_t kReadable = plat::kUserMessage + 0x68;

class LoopReader : public ClientReader {
 public:
  LoopReader(sys::Socket socket, plat::WindowHandle window, std::uint32_t message,
             std::size_t maxTsdu, std::shared_ptr<JobGate> gate)
      : fd_(static_cast<int>(socket)),
        target_(window),
        message_(message),
        stream_(maxTsdu),
        gate_(std::move(gate)) {
    self_ = plat::createWindow(&LoopReader::windowProc, this);
  }
  ~LoopReader() override {
    plat::unwatchDescriptor(fd_);
    plat::destroyWindow(self_);
  }

  bool started() const { return self_ != 0; }
  void roomMade() override { pump(); }
  void pump();

 private:
  static void windowProc(void* context, std::uint32_t message, std::uintptr_t, std::intptr_t) {
    if (message != kReadable) return;
    auto* r = static_cast<LoopReader*>(context);
    r->readable_ = true;
    r->pump();
  }
  // Hands one step on; the last one ends the reader.
  void hand(std::unique_ptr<ClientEvent> e);
  void endWith(ClientEvent::Kind kind, const char* text);

  int fd_;
  plat::WindowHandle target_;
  std::uint32_t message_;
  plat::WindowHandle self_ = 0;
  ClientStream stream_;
  std::shared_ptr<JobGate> gate_;
  std::array<std::uint8_t, 4096> buffer_{};
  bool readable_ = true;  // worth a read without waiting for the loop
  bool ended_ = false;
};

void LoopReader::hand(std::unique_ptr<ClientEvent> e) {
  if (e->ends()) {
    ended_ = true;
    plat::unwatchDescriptor(fd_);
  }
  // Our own thread's queue: with one job at a time it never holds more than
  // a few of these.
  if (plat::postMessage(target_, message_, 0, reinterpret_cast<std::intptr_t>(e.get())))
    e.release();
}

void LoopReader::endWith(ClientEvent::Kind kind, const char* text) {
  auto e = std::make_unique<ClientEvent>();
  e->kind = kind;
  e->text = text;
  hand(std::move(e));
}

void LoopReader::pump() {
  while (!ended_) {
    while (gate_->mayTake()) {
      auto e = std::make_unique<ClientEvent>();
      if (!stream_.next(*e)) break;
      if (e->isJob()) gate_->take();
      hand(std::move(e));
      if (ended_) return;
    }
    // No job left: what is buffered waits for one, and nothing more is read.
    if (stream_.buffered() > 0 && !gate_->mayTake()) return;
    if (!readable_) {
      if (!plat::watchDescriptor(fd_, self_, kReadable))
        endWith(ClientEvent::closed, "client connection lost (cannot watch its socket)");
      return;
    }
    const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      readable_ = false;
      continue;
    }
    if (n <= 0) {
      endWith(ClientEvent::closed,
              n == 0 ? "client closed the connection" : "client connection lost");
      return;
    }
    // A read that did not fill the buffer took all there was: the next one
    // waits for the loop to see more.
    readable_ = static_cast<std::size_t>(n) == buffer_.size();
    stream_.push(buffer_.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

std::unique_ptr<ClientReader> startClientReader(sys::Socket socket, plat::WindowHandle window,
                                                std::uint32_t message, std::size_t maxTsdu,
                                                std::shared_ptr<JobGate> gate) {
  auto r = std::make_unique<LoopReader>(socket, window, message, maxTsdu, std::move(gate));
  if (!r->started()) return nullptr;
  r->pump();
  return r;
}

}  // namespace gw
