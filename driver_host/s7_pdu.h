#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// S7 PDUs the host sends through the driver, and a reader for the answers.
// Pure functions: the builders return bytes the caller owns; the reader
// copies what it keeps out of the caller's buffer.
namespace host {

using Bytes = std::vector<std::uint8_t>;

// 32 01 00 00 RR RR 00 08 00 00 | F0 00 00 01 00 01 PP PP
Bytes setupCommunication(std::uint16_t ref, std::uint16_t pduSize = 240);
// One item of data block db: bytes start .. start + count - 1, bit address.
Bytes readVar(std::uint16_t ref, int db, int start, int count);
Bytes writeVar(std::uint16_t ref, int db, int start, const Bytes& data);

// "32 01 00 00" or "32010000"; nullopt on anything but hex digit pairs.
std::optional<Bytes> parseHex(const std::string& text);
std::string toHex(const std::uint8_t* bytes, std::size_t count);

// What an S7 answer says, as far as the host cares.
struct S7Answer {
  std::uint8_t rosctr = 0;  // 3 ack-data, 2 ack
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

// nullopt when the bytes are not a complete S7 answer header.
std::optional<S7Answer> parseS7Answer(const std::uint8_t* pdu, std::size_t count);
std::string describeS7(const S7Answer& a);

}  // namespace host
