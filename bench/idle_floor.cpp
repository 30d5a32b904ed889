#include "bench/idle_floor.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace bench {

IdleFloor::~IdleFloor() {
  stop();
}

void IdleFloor::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool IdleFloor::start() {
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls here: the parent may have threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) poll(nullptr, 0, 1000);
  }
  return pid_ > 0;
}

bool SleeperThread::start() {
  std::thread([this] {
    tid_.store(gettid());  // the last use of this object
    for (;;) poll(nullptr, 0, 1000);
  }).detach();
  for (int i = 0; i < 5000 && tid_.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return tid_.load() != 0;
}

}  // namespace bench
