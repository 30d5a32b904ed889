#pragma once
#include <cstdint>
#include <string>

// Worker to supervisor: one datagram per line to a loopback UDP port of the
// supervisor. A datagram is sent without waiting and dropped when the
// supervisor's buffer is full, so a worker never blocks on it and the
// supervisor reads at most what its socket holds.
//
// Lines (fields without spaces except the last):
//   station PEER N
//   request PEER KIND RESULT MICROSECONDS BYTES_IN BYTES_OUT
//   end PEER TEXT...          (the worker's end line)
//   converter PEER up         (the converter answered the worker, after
//                              nothing or after a down line)
//   converter PEER down TEXT... (it did not: why)
namespace gw {

class StatusReporter {
 public:
  // port 0: reports are off and send() does nothing.
  explicit StatusReporter(int port);
  ~StatusReporter();
  StatusReporter(const StatusReporter&) = delete;
  StatusReporter& operator=(const StatusReporter&) = delete;
  void send(const std::string& line);

 private:
  std::intptr_t socket_ = -1;
  int port_ = 0;
};

// The supervisor's end: bound to 127.0.0.1 on a free port.
class StatusInbox {
 public:
  StatusInbox();
  ~StatusInbox();
  StatusInbox(const StatusInbox&) = delete;
  StatusInbox& operator=(const StatusInbox&) = delete;
  int port() const { return port_; }
  // Waits up to timeoutMs for one line; false when none came.
  bool receive(std::string& line, int timeoutMs);

 private:
  std::intptr_t socket_ = -1;
  int port_ = 0;
};

}  // namespace gw
