#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver_host/host_session.h"

// The host's script of steps, e.g. "open,connect:2,receive,setup-comm,
// read:db1:0:16,info26,reset,close".
namespace host {

enum class StepKind {
  openHandle,  // openw: another SCP_openW, which becomes the current handle
  open,        // open request
  channel,     // channel:N for the requests that follow
  connect,     // connect:STATION
  receive,
  setupComm,   // setup-comm[:PDUSIZE]
  read,        // read:dbN:START:COUNT
  write,       // write:dbN:START:HEX
  pdu,         // pdu:HEX
  management,  // info23, info26, info40, info11
  reset,
  close,
  wait,  // wait:MS
};

struct Step {
  StepKind kind;
  std::string text;  // as written, for the log
  int a = 0, b = 0, c = 0;
  Bytes bytes;
};

// Returns nullopt and sets error on the first step it does not understand.
std::optional<std::vector<Step>> parseSteps(const std::string& script, std::string& error);

// Answers a step waits for: 1 open, connect and management; 2 for a send
// (confirmation, then data or time-out) and a reset; 0 otherwise.
int expectedAnswers(const Step& step);

struct RunOptions {
  std::uint32_t answerLimitMs = 20000;  // longer than the driver's 13 s watchdog
  bool hexDump = true;
};

// Runs the steps in order on a session that has its first handle open and
// prints every answer. Stops at the first step whose answers do not come;
// returns the number of such steps (0: all answered).
int runSteps(HostSession& session, int handle, const std::vector<Step>& steps,
             const RunOptions& options, std::ostream& out);

}  // namespace host
