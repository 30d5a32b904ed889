#include "platform/clock.h"

#include <windows.h>

namespace plat {

// From the performance counter rather than GetTickCount, which moves in
// steps of the system tick (15.6 ms by default): deadlines of short waits
// must not depend on it.
std::uint32_t tickCount() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const LONGLONG seconds = now.QuadPart / frequency;
  const LONGLONG rest = now.QuadPart % frequency;
  return static_cast<std::uint32_t>(seconds * 1000 + rest * 1000 / frequency);
}

void sleepMs(std::uint32_t ms) {
  Sleep(ms);
}

}  // namespace plat
