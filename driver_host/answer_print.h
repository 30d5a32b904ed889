#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reading answer blocks as the S7-online layer would, for people and tests.
// Pure functions of the bytes they are given; they keep nothing.
namespace host {

enum class AnswerKind {
  unknown,
  open,
  connect,
  connectFailed,  // the connect answer with response code 3
  sendConfirmation,
  data,
  timeout,
  resetFirst,
  resetSecond,
  service23,
  service11,
  stationTable,
  parameterBlock,
};

const char* kindName(AnswerKind kind);
// A guess from the class, opcode and response code bytes and the length.
AnswerKind guessKind(const std::vector<std::uint8_t>& answer);

// One line: kind, response code (byte 14), length, channel (byte 34) and,
// for data answers, the S7 header.
std::string describeAnswer(const std::vector<std::uint8_t>& answer);
// 16 bytes a line, offsets in decimal as the block layout counts them.
std::string hexDump(const std::vector<std::uint8_t>& answer);

}  // namespace host
