#pragma once
// Internal to the Win32 backend: time and wake-ups that do not move in steps
// of the system tick (15.6 ms by default).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

namespace plat::win32 {

// Microseconds since an arbitrary start, from the performance counter.
std::int64_t microsecondsNow();

// A waitable timer that fires on time rather than on the next system tick
// where the system offers that (high resolution), else a plain one. Null
// when none can be made. A manual-reset timer stays signalled until it is
// armed again; the other kind is reset by the wait it ends.
HANDLE createPreciseTimer(bool manualReset);

// Arms timer to fire after delayUs (at once when not positive).
bool armPreciseTimer(HANDLE timer, std::int64_t delayUs);

}  // namespace plat::win32
