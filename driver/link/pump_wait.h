#pragma once
#include <cstdint>

#include "platform/window.h"

// The driver's waits that pump messages. They are the link's: every pass
// first lets the cutters take the bytes they held back, and what a pass
// dispatches is the link's socket events and timers.
namespace zorv {

// Waits ms milliseconds of the tick counter while dispatching every message
// that arrives meanwhile; 0 or less returns at once and dispatches nothing.
// Handlers run nested inside: re-read every field after the call.
void pumpWait(std::int32_t ms);

// pumpWait(ms) that ends as soon as done() holds: tested first and after
// every dispatch, so a bounded wait made of such passes lasts no longer than
// before, only ends sooner. Returns done().
template <typename Done>
bool pumpWaitUntil(std::int32_t ms, Done done);

// Dispatches every pending message of the thread once.
void pumpMessagesOnce();

// Sleeps until input for the thread arrives or ms pass, dispatching nothing.
// Loops that pump "again and again" call it between passes, so they idle
// instead of spinning and the virtual clock can move to the next event.
void idleUntilInput(std::uint32_t ms);

namespace detail {

// One pumpWait: its event, deadline and what remains of it.
class PumpSpan {
 public:
  explicit PumpSpan(std::int32_t ms);
  ~PumpSpan();
  PumpSpan(const PumpSpan&) = delete;
  PumpSpan& operator=(const PumpSpan&) = delete;
  // Waits for input until the deadline and dispatches what came; false once
  // the time is up.
  bool pass();

 private:
  plat::EventHandle event_;
  std::uint32_t deadline_;
  std::int32_t remaining_;
};

}  // namespace detail

template <typename Done>
bool pumpWaitUntil(std::int32_t ms, Done done) {
  if (done()) return true;
  detail::PumpSpan span(ms);
  while (span.pass()) {
    if (done()) return true;
  }
  return done();
}

}  // namespace zorv
