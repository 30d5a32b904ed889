#include "platform/clock.h"

#include "platform/win32/precise_time.h"

namespace plat {

// From the performance counter rather than GetTickCount, which moves in
// steps of the system tick: deadlines of short waits must not depend on it.
std::uint32_t tickCount() {
  return static_cast<std::uint32_t>(win32::microsecondsNow() / 1000);
}

void sleepMs(std::uint32_t ms) {
  Sleep(ms);
}

}  // namespace plat
