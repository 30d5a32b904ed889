#pragma once
#include <cstdint>
#include <string>

// Spares that fail one after another (a driver gone since the start, a
// driver that will not open): each try waits twice as long as the last, from
// 1 s up to a minute, and the log gets the first failure's line, one line
// saying that they go on, and one when a spare is ready again, instead of a
// line per try. The spare pool's, on the supervisor's thread.
namespace gw {

class StartFailures {
 public:
  static constexpr std::uint32_t kFirstPauseMs = 1000;
  static constexpr std::uint32_t kLongestPauseMs = 60000;

  // A spare failed to start or ended without a client; ownLine: its line if
  // it is the first of a run (empty when the spare wrote its own). Returns
  // the pause before the next try, in ms; line gets what to log now (mostly
  // nothing).
  std::uint32_t failed(const std::string& ownLine, std::string& line);
  // A spare is ready: what to log (empty when none failed before it).
  std::string ready();
  // Whether the next spare should leave its failure to this count: every one
  // after the first of a run.
  bool quiet() const { return failures_ > 0; }
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
  std::uint32_t pauseMs_ = 0;
};

}  // namespace gw
