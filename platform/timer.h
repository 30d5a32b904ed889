#pragma once
#include <cstdint>

namespace plat {

using TimerId = int;  // -1 is no timer
using TimerHandler = void (*)(void* context);

// A timer owned by the calling thread. While enabled, its handler runs from
// that thread's message processing every intervalMs, never nested inside
// itself unless the handler re-enables it and then processes messages.
// Enabling (re)starts the interval; disabling inside the handler works.
TimerId createTimer(std::uint32_t intervalMs, bool enabled, TimerHandler handler, void* context);
void destroyTimer(TimerId timer);

void setTimerEnabled(TimerId timer, bool enabled);
bool timerEnabled(TimerId timer);

// A quiet timer stays enabled with its interval, but its ticks neither run
// nor wake the thread until it is made busy again: for a timer whose handler
// would find nothing to do. Where the system allows, it keeps its phase.
void setTimerQuiet(TimerId timer, bool quiet);
bool timerQuiet(TimerId timer);
void setTimerInterval(TimerId timer, std::uint32_t intervalMs);
std::uint32_t timerInterval(TimerId timer);

}  // namespace plat
