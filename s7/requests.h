#pragma once
#include <cstdint>

#include "s7/header.h"

// The requests the host side sends a station, whole S7 PDUs with their
// reference. Pure: the caller owns the bytes returned.
namespace s7 {

// 32 01 00 00 RR RR 00 08 00 00 | F0 00 00 01 00 01 PP PP: one parallel job
// each way, the PDU size asked for.
Bytes setupCommunication(std::uint16_t ref, std::uint16_t pduSize = 240);

// One item of data block db: bytes start .. start + count - 1.
Bytes readVar(std::uint16_t ref, int db, int start, int count);
Bytes writeVar(std::uint16_t ref, int db, int start, const Bytes& data);

// A system status list read of list id at index:
// 32 07 .. | 00 01 12 04 11 44 01 00 | FF 09 00 04 ID ID IX IX
Bytes szlReadRequest(std::uint16_t ref, std::uint16_t id, std::uint16_t index);

}  // namespace s7
