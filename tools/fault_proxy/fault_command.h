#pragma once
#include <cstdint>
#include <string>

// One control command of the fault proxy, as a test types it: one line,
// words separated by blanks. Pure text in and out; nothing here touches a
// socket or the clock.
namespace zorv::proxy {

enum class Verb {
  stall,      // stall MS: hold all traffic, no FIN or RST, then resume
  reset,      // reset: RST every connection
  refuse,     // refuse MS: new connections are reset for MS
  delay,      // delay MS FOR_MS | delay off: every chunk each way waits MS
  split,      // split on | split FOR_MS | split off: answers leave byte by byte
  corrupt,    // corrupt OFFSET [VALUE] | corrupt off: one byte of the next answer
  random,     // random MIN_MS MAX_MS [SEED] | random off
  twice,      // double | double late | double off: the next answer twice
  reference,  // reference VALUE | reference off: the next answer's S7 reference
  drip,       // drip MS FOR_MS [answers] | drip off: the converter's bytes one every MS
  clear,      // clear: every fault off
  status,     // status: counters
};

constexpr std::uint32_t kForever = 0xFFFFFFFFu;

struct Command {
  Verb verb = Verb::status;
  bool off = false;          // delay, split, corrupt, random, double, reference, drip: off
  std::uint32_t ms = 0;      // stall, refuse, delay: the length; random: MIN_MS; drip: the gap
  std::uint32_t forMs = 0;   // delay, split, drip: how long it lasts (kForever: until off)
  std::uint32_t maxMs = 0;   // random: MAX_MS
  std::uint32_t seed = 1;    // random
  std::uint32_t offset = 0;  // corrupt: counted from the next answer chunk's first byte
  int value = -1;            // corrupt: the byte written there, -1: its bits inverted;
                             // reference: the reference written
  bool late = false;         // double: the copy goes in front of the answer after it
  bool answersOnly = false;  // drip: only the bytes of answers on a station's port
};

// Parses one line. false with a reason for anything it does not know.
bool parseCommand(const std::string& line, Command& out, std::string& error);

// The command in the form parseCommand reads back (the acknowledgement
// repeats it, the log names each random fault with it).
std::string formatCommand(const Command& c);

// The commands, one per line, for --help.
const char* commandHelp();

}  // namespace zorv::proxy
