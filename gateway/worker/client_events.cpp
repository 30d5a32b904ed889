#include "gateway/worker/client_events.h"

#include "platform/clock.h"

namespace gw {

ClientEvents::ClientEvents() {
  window_ = plat::createWindow(&ClientEvents::windowProc, this);
  event_ = plat::createEvent();
}

ClientEvents::~ClientEvents() {
  plat::destroyWindow(window_);
  plat::closeEvent(event_);
}

void ClientEvents::windowProc(void* context, std::uint32_t message, std::uintptr_t,
                              std::intptr_t lParam) {
  if (message != kMessage) return;
  static_cast<ClientEvents*>(context)->events_.emplace_back(reinterpret_cast<ClientEvent*>(lParam));
}

bool ClientEvents::ended() const {
  for (const auto& e : events_)
    if (e->ends()) return true;
  return false;
}

std::unique_ptr<ClientEvent> ClientEvents::next(std::uint32_t limitMs) {
  // Waits first, as DriverChannel does: the wait's poll is the look.
  const std::uint32_t start = plat::tickCount();
  for (;;) {
    if (!events_.empty()) {
      auto e = std::move(events_.front());
      events_.pop_front();
      return e;
    }
    auto spent = static_cast<std::int32_t>(plat::tickCount() - start);
    if (spent >= static_cast<std::int32_t>(limitMs)) return nullptr;
    std::uint32_t rest = limitMs - static_cast<std::uint32_t>(spent);
    plat::waitForInputOrEvent(event_, rest < 1000 ? rest : 1000);
    plat::processMessages();
  }
}

}  // namespace gw
