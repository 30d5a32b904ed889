// The virtual clock: time stands still while a thread works and jumps to the
// next due timer, delivery or deadline when it would wait.
#include "platform/posix/runtime.h"
#include "platform/posix/sources.h"
#include "platform/testing/event_signal.h"
#include "platform/testing/in_memory_network.h"
#include "platform/testing/virtual_time.h"

namespace plat::testing {

using namespace plat::posix;

namespace {

class VirtualClock final : public ClockSource {
 public:
  std::uint32_t now = 0;
  bool on = false;

  std::uint32_t nowLocked() override { return now; }

  void sleep(Lock& lock, std::uint32_t ms) override { advanceLocked(lock, now + ms); }

  // A look runs the deliveries due now, and costs nothing.
  bool lookLocked(Lock& lock, ThreadState*, bool) override {
    lock.unlock();
    runDueDeliveries();
    lock.lock();
    return true;
  }

  bool waitLocked(Lock&, ThreadState*, std::uint32_t from, std::uint32_t until,
                  bool bounded) override {
    std::uint32_t next;
    if (nextDeliveryLocked(&next) && static_cast<std::int32_t>(next - until) < 0) {
      until = next;
      bounded = true;
    }
    // Nothing on this clock could end an endless wait: give up instead of
    // hanging the test.
    if (!bounded) return false;
    if (static_cast<std::int32_t>(until - from) > 0) now = until;
    return true;
  }

  // Advances to target (not past it), running each delivery due on the way.
  void advanceLocked(Lock& lock, std::uint32_t target) {
    for (;;) {
      lock.unlock();
      runDueDeliveries();
      lock.lock();
      std::uint32_t next;
      if (nextDeliveryLocked(&next) && static_cast<std::int32_t>(next - now) > 0 &&
          static_cast<std::int32_t>(target - next) >= 0) {
        now = next;
        continue;
      }
      if (static_cast<std::int32_t>(target - now) > 0) {
        now = target;
        continue;
      }
      return;
    }
  }
};

VirtualClock& virtualClock() {
  static VirtualClock* const clock = new VirtualClock;
  return *clock;
}

// The sources of the clock in use, installed afresh: everything is forgotten.
void install() {
  const bool on = [] {
    Lock lock(mutex());
    return virtualClock().on;
  }();
  if (on)
    useSources(&virtualClock(), &inMemoryNetwork());
  else
    useSources(nullptr, nullptr);
}

}  // namespace

void useVirtualTime(bool on, std::uint32_t startTick) {
  {
    Lock lock(mutex());
    virtualClock().on = on;
    virtualClock().now = startTick;
  }
  install();
}

bool virtualTimeOn() {
  Lock lock(mutex());
  return virtualClock().on;
}

void advanceTime(std::uint32_t ms) {
  Lock lock(mutex());
  VirtualClock& clock = virtualClock();
  if (!clock.on) return;
  clock.advanceLocked(lock, clock.now + ms);
}

void resetPlatform() {
  install();
}

void signalEvent(EventHandle event) {
  posix::signalEvent(event);
}

}  // namespace plat::testing
