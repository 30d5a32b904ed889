#include "platform/clock.h"

#include <windows.h>

namespace plat {

std::uint32_t tickCount() {
  return GetTickCount();
}

void sleepMs(std::uint32_t ms) {
  Sleep(ms);
}

}  // namespace plat
