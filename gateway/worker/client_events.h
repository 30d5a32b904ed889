#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "gateway/wire/client_stream.h"
#include "platform/window.h"

// The steps of a worker's client as its reader posts them to a
// message-only window of the worker's thread. They are only queued there:
// they may come nested inside the driver's own waits, which look at the
// queue to stop once the client is gone. The worker's thread only.
namespace gw {

class ClientEvents {
 public:
  // The message the reader posts, its lParam a ClientEvent* the queue owns.
  static constexpr std::uint32_t kMessage = plat::kUserMessage + 0x66;

  ClientEvents();
  ~ClientEvents();
  ClientEvents(const ClientEvents&) = delete;
  ClientEvents& operator=(const ClientEvents&) = delete;

  plat::WindowHandle window() const { return window_; }
  // The next step, waiting up to limitMs while the thread's messages are
  // dispatched; nullptr when none came.
  std::unique_ptr<ClientEvent> next(std::uint32_t limitMs);
  // True once the client's end is queued.
  bool ended() const;
  // The step queued last: after a wait that the end cut short, the end.
  const ClientEvent& last() const { return *events_.back(); }

 private:
  static void windowProc(void* context, std::uint32_t message, std::uintptr_t wParam,
                         std::intptr_t lParam);

  plat::WindowHandle window_ = 0;
  plat::EventHandle event_ = 0;
  std::deque<std::unique_ptr<ClientEvent>> events_;
};

}  // namespace gw
