#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock.h"
#include "platform/window.h"

#if !defined(_WIN32)
#include "platform/testing/virtual_time.h"
#endif

// The tests' own pumping wait, shaped like the driver's: dispatch, then sleep
// until input or the deadline, until ms have passed.
namespace platformtest {

void pumpWait(std::int32_t ms);

// Pumps until done() holds or limitMs pass; returns done().
bool pumpUntil(const std::function<bool()>& done, std::uint32_t limitMs = 3000);

// Elapsed ticks since start, wrap-safe.
inline std::int32_t since(std::uint32_t start) {
  return static_cast<std::int32_t>(plat::tickCount() - start);
}

// Switches to the clock a parameterised case asks for (virtual only on Linux)
// and forgets everything the previous case left behind.
void useClock(bool virtualClock, std::uint32_t startTick = 1000);
bool clockIsVirtual();

// A window that records the messages it gets.
struct Recorder {
  struct Seen {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::uint32_t tick;
  };
  std::vector<Seen> seen;
  std::function<void(std::uint32_t, std::uintptr_t)> onMessage;
  plat::WindowHandle window = 0;
  Recorder();
  ~Recorder();
};

}  // namespace platformtest
