// The system's clock source: the monotonic clock, and waits that sleep in the
// poll of the thread's sockets and wake-up descriptor.
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/runtime.h"
#include "platform/posix/sources.h"

namespace plat::posix {

namespace {

class SystemClock final : public ClockSource {
 public:
  std::uint32_t nowLocked() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
  }

  void sleep(Lock& lock, std::uint32_t ms) override {
    lock.unlock();
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
    lock.lock();
  }

  // A look is a system call: only when asked for.
  bool lookLocked(Lock& lock, ThreadState* thread, bool due) override {
    if (!due) return false;
    pollThreadSocketsLocked(lock, thread, 0);
    return true;
  }

  bool waitLocked(Lock& lock, ThreadState* thread, std::uint32_t now, std::uint32_t until,
                  bool bounded) override {
    (void)bounded;  // another thread may end any wait
    const int sleepMs = std::max<std::int32_t>(1, static_cast<std::int32_t>(until - now));
    pollThreadSocketsLocked(lock, thread, sleepMs);
    return true;
  }
};

}  // namespace

ClockSource& systemClock() {
  // Never destroyed: a thread may still wait while the process exits.
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

}  // namespace plat::posix
