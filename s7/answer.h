#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "s7/header.h"

// What a station's answer to one of our requests says, as far as the host
// side cares: read through the header view, with the first item of a read
// or write. The reader copies what it keeps out of the caller's buffer.
namespace s7 {

struct S7Answer {
  std::uint8_t rosctr = 0;  // the message type: 3 ack-data, 2 ack
  std::uint16_t ref = 0;
  std::uint16_t paramLen = 0;
  std::uint16_t dataLen = 0;
  std::uint8_t errorClass = 0;
  std::uint8_t errorCode = 0;
  std::uint8_t function = 0;  // F0 setup, 04 read, 05 write
  std::uint8_t itemCount = 0;
  std::uint8_t returnCode = 0;  // of the first item: FF success
  Bytes itemData;               // read: data of the first item
  std::uint16_t pduSize = 0;    // setup communication: negotiated size
};

// nullopt when the bytes are not a whole S7 header with the parameters and
// data it names, or a read's first item is longer than its data.
std::optional<S7Answer> parseS7Answer(const std::uint8_t* pdu, std::size_t count);

// One line: "S7 rosctr 3 ref 2 param 2 data 20 error 00/00 read-var items 1
// rc FF bytes 16". Scripts look for its words.
std::string describeS7(const S7Answer& a);

}  // namespace s7
