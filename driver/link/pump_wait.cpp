#include "driver/link/pump_wait.h"

#include "driver/link/link_form.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace zorv {
namespace detail {

// Nothing ever signals the event; it only gives the wait an object. It is
// closed however the dispatch ends, handler errors included.
PumpSpan::PumpSpan(std::int32_t ms)
    : event_(plat::createEvent()),
      deadline_(plat::tickCount() + static_cast<std::uint32_t>(ms)),
      remaining_(ms) {}

PumpSpan::~PumpSpan() {
  plat::closeEvent(event_);
}

bool PumpSpan::pass() {
  if (remaining_ <= 0) return false;
  // Bytes a fetched result held back are cut by this pass's dispatch.
  cutHeldFramesSoon();
  plat::WaitResult r = plat::waitForInputOrEvent(event_, static_cast<std::uint32_t>(remaining_));
  if (r == plat::WaitResult::timeout) {
    remaining_ = 0;
    return false;
  }
  plat::processMessages();
  remaining_ = static_cast<std::int32_t>(deadline_ - plat::tickCount());
  return true;
}

}  // namespace detail

void pumpWait(std::int32_t ms) {
  detail::PumpSpan span(ms);
  while (span.pass()) {
  }
}

void pumpMessagesOnce() {
  cutHeldFramesSoon();
  plat::processMessages();
}

void idleUntilInput(std::uint32_t ms) {
  const plat::EventHandle event = plat::createEvent();
  plat::waitForInputOrEvent(event, ms);
  plat::closeEvent(event);
}

}  // namespace zorv
