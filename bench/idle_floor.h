#pragma once
#include <sys/types.h>

#include <atomic>

// The least any process can spend asleep: a child that does nothing but wait
// in poll() with a time-out of one second. Measured over the same span and
// in the same way as the driver's idle link, it shows what one wake-up costs
// on this machine (a paravirtualised one charges a lot for each system call).
namespace bench {

class IdleFloor {
 public:
  IdleFloor() = default;
  ~IdleFloor();
  IdleFloor(const IdleFloor&) = delete;
  IdleFloor& operator=(const IdleFloor&) = delete;

  bool start();
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The same as a thread of the calling process. It shares the process's
// address space, and there what a wake-up costs grows with the memory the
// process has in use (switching to it is dear on a paravirtualised machine),
// so it is the floor for this process's own threads. It runs until the
// process ends.
class SleeperThread {
 public:
  bool start();
  pid_t tid() const { return tid_.load(); }

 private:
  std::atomic<pid_t> tid_{0};
};

}  // namespace bench
