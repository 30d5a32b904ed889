#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>

// The jobs a client has in the worker: taken by the client's reader for each
// whole request it hands on, given back by the worker's thread once the
// request is answered. The reader takes no more than the limit, so a client
// that sends faster than it is served is held back by TCP, not by memory.
namespace gw {

class JobGate {
 public:
  explicit JobGate(std::size_t limit) : limit_(limit) {}

  // Reader: true when one more job may be handed on now.
  bool mayTake();
  void take();
  // A reader on a thread of its own (Windows): blocks until a job is given
  // back or the gate is closed.
  void waitForRoom();
  // Worker's thread: one job answered.
  void giveBack();
  // Worker's thread: the negotiated count (at least 1).
  void setLimit(std::size_t limit);
  // Worker's thread: the session ends; a waiting reader goes on.
  void close();

  std::size_t waiting();

 private:
  std::mutex mutex_;
  std::condition_variable room_;
  std::size_t limit_;
  std::size_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace gw
