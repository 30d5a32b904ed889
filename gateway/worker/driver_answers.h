#pragma once
#include <cstdint>
#include <functional>

#include "driver_host/answer_print.h"
#include "driver_host/driver_api.h"
#include "driver_host/host_session.h"
#include "platform/window.h"

// The driver's answers to a worker's requests, taken in by the host session
// on the worker's thread and read here in order. Every wait is bounded,
// pumps the thread's messages and may be cut short by an abort test.
namespace gw {

enum class ChannelResult {
  ok,
  refused,     // the driver answered with a failure (connect not confirmed)
  timeout,     // the driver's own time-out answer
  noAnswer,    // nothing within our bound
  aborted,     // the abort test said stop
  unexpected,  // an answer of a kind that does not belong here
};

const char* channelResultName(ChannelResult r);

class DriverAnswers {
 public:
  explicit DriverAnswers(const host::DriverApi& api);
  ~DriverAnswers();
  DriverAnswers(const DriverAnswers&) = delete;
  DriverAnswers& operator=(const DriverAnswers&) = delete;

  host::HostSession& session() { return session_; }
  // Tested between the passes of every wait; true stops it.
  void setAbortTest(std::function<bool()> test) { abort_ = std::move(test); }
  std::function<bool()> takeAbortTest();

  // Waits up to limitMs for the next unread answer and takes it; valid until
  // the next wait. kind is unknown for an answer the driver did not write.
  ChannelResult next(std::uint32_t limitMs, const host::Answer*& answer, host::AnswerKind& kind);
  // Drops the unread answers, counting them as stale; with dispatchFirst,
  // those still queued as messages too.
  void dropUnread(bool dispatchFirst);
  void countStale() { ++stale_; }
  unsigned stale() const { return stale_; }

 private:
  host::HostSession session_;
  plat::EventHandle event_ = 0;
  std::function<bool()> abort_;
  std::size_t read_ = 0;  // answers taken so far
  unsigned stale_ = 0;
};

}  // namespace gw
