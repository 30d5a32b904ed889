#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver_host/answer_kind.h"

// Printing answer blocks for people and tests. Pure functions of the bytes
// they are given; they keep nothing.
namespace host {

// One line: kind, response code (byte 14), length, channel (byte 34) and,
// for data answers, the S7 header.
std::string describeAnswer(const std::vector<std::uint8_t>& answer);
// 16 bytes a line, offsets in decimal as the block layout counts them.
std::string hexDump(const std::vector<std::uint8_t>& answer);

}  // namespace host
