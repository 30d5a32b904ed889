#pragma once
#include <sys/types.h>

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

}  // namespace bench
