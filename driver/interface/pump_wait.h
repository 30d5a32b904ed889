#pragma once
#include <cstdint>

namespace zorv {

// Waits ms milliseconds of the tick counter while dispatching every message
// that arrives meanwhile; 0 or less returns at once and dispatches nothing.
// Handlers run nested inside: re-read every field after the call.
void pumpWait(std::int32_t ms);

// Dispatches every pending message of the thread once.
void pumpMessagesOnce();

// Sleeps until input for the thread arrives or ms pass, dispatching nothing.
// Loops that pump "again and again" call it between passes, so they idle
// instead of spinning and the virtual clock can move to the next event.
void idleUntilInput(std::uint32_t ms);

}  // namespace zorv
