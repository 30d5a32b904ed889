/*
 * Gives microsecond time from the performance counter, and makes and arms waitable timers that are
 * high resolution where the system accepts that flag.
 */
#include "platform/win32/precise_time.h"

namespace plat::win32 {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
// Defined here for SDK headers that lack the flag.
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

std::int64_t microsecondsNow() {
  // The counter frequency stays fixed while the system runs, so it is queried only once, on the
  // first call.
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Split, so that the product cannot overflow on a long-running system.
  const LONGLONG seconds = now.QuadPart / frequency;
  const LONGLONG rest = now.QuadPart % frequency;
  // Example: frequency 10,000,000 and counter 25,000,005 give seconds 2 and rest 5, so 2,000,000 +
  // 0 µs.
  return seconds * 1000000 + rest * 1000000 / frequency;
}

HANDLE createPreciseTimer(bool manualReset) {
  const DWORD kind = manualReset ? CREATE_WAITABLE_TIMER_MANUAL_RESET : 0;
  HANDLE timer = CreateWaitableTimerExW(
      nullptr, nullptr, kind | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  // A system that rejects the high-resolution flag gets a plain timer instead.
  if (!timer) timer = CreateWaitableTimerExW(nullptr, nullptr, kind, TIMER_ALL_ACCESS);
  return timer;
}

bool armPreciseTimer(HANDLE timer, std::int64_t delayUs) {
  LARGE_INTEGER due;
  // Relative, in 100 ns units; -1 is as soon as possible.
  due.QuadPart = delayUs > 0 ? -delayUs * 10 : -1;
  // Example: delayUs 1500 gives due -15000, which is 1.5 ms from now.
  return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0;
}

}  // namespace plat::win32
