#pragma once
#include <cstdarg>
#include <string>

// A worker's lines on standard error, "zorv_gateway[PID] WHO: TEXT" ("worker
// PID WHO: TEXT" in the journal, which tags the line itself), each flushed as
// it is written: the supervisor's log and the tests read them as they come.
// The worker's thread only.
namespace gw {

// What a worker's line starts with.
std::string workerLogTag();

class WorkerLog {
 public:
  // who: "spare", or "client PEER" once a client is there.
  WorkerLog(bool verbose, std::string who) : verbose_(verbose), who_(std::move(who)) {}
  void setWho(std::string who) { who_ = std::move(who); }

  bool tracing() const { return verbose_; }
  // Only with --verbose.
  void trace(const char* fmt, ...);
  void note(const char* fmt, ...);
  // A line of any length, as it is.
  void write(const std::string& text);

 private:
  void say(const char* fmt, va_list args);

  bool verbose_;
  std::string who_;
};

}  // namespace gw
