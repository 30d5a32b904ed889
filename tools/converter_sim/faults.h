#pragma once
#include <cstdint>
#include <string>

// Misbehaviour the simulator can be told to show, per station (or for the
// information port). All off by default.
namespace zorv::sim {

struct Delay {
  std::uint32_t ms = 0;
  bool forever = false;  // never sent
};

struct Faults {
  int splitSize = 0;             // write every frame in pieces of this many bytes
  bool splitRandom = false;      // ... or in pieces of random sizes 1..16
  std::uint32_t seed = 1;        // for random piece sizes
  std::uint32_t pieceGapMs = 0;  // pause between pieces
  int garbage = 0;               // bytes of garbage before every frame
  Delay delayCc;
  Delay delayAck;
  Delay delayAnswer;
  Delay delayInfo;
  bool noCc = false;            // never confirm the connection
  bool refuse = false;          // do not listen on the port at all
  bool silent = false;          // accept, read, never send
  bool closeMidAnswer = false;  // write half of the first answer frame, then close
  int ccLen = 22;               // 19 or 23 give a confirm the client must reject
  bool threePiece = false;      // answer as F6, F6, F5 of 247, 247 and 100 bytes
  int infoMode = -1;            // bus mode byte of the information answer, if >= 0
  int flood = 0;                // bytes written in one burst before each answer
  bool floodGarbage = false;    // flood with garbage instead of 7-byte frames
};

// Applies one option such as "split=3", "delay-cc=500", "delay-ack=forever",
// "no-cc". Returns false with a message for an unknown or malformed option.
bool applyFault(const std::string& option, Faults& faults, std::string& error);

// The options applyFault knows, one per line, for --help.
const char* faultHelp();

}  // namespace zorv::sim
