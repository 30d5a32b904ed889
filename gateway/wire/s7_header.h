#pragma once
#include <cstddef>
#include <cstdint>

#include "gateway/wire/byte_order.h"

// The header every S7 PDU starts with, read once into a view that each step
// of a worker's data path takes instead of reading the bytes again:
//   32 TT 00 00 RR RR PP PP DD DD [EC EE]
// protocol id, message type, reserved, reference, parameter and data
// lengths; acknowledgements add an error class and code. The parameters
// follow the header, the data follow the parameters.
namespace gw {

constexpr std::uint8_t kS7Id = 0x32;

// Message types.
constexpr std::uint8_t kS7Job = 1;
constexpr std::uint8_t kS7Ack = 2;
constexpr std::uint8_t kS7AckData = 3;
constexpr std::uint8_t kS7UserData = 7;

constexpr std::size_t kS7Header = 10;     // jobs, user data and the rest
constexpr std::size_t kS7AckHeader = 12;  // ack and ack-data: the error word follows

// A job's first parameter byte, echoed in its ack-data: the function.
constexpr std::uint8_t kS7SetupCommunication = 0xF0;
constexpr std::uint8_t kS7ReadVar = 0x04;
constexpr std::uint8_t kS7WriteVar = 0x05;
// F0 00 CC CC DD DD PP PP: calling and called parallel jobs, PDU size.
constexpr std::size_t kSetupParameter = 8;

// User data parameters: 00 01 12 LL MM TG SS QQ (head, length, method, type
// and function group, subfunction, sequence number).
constexpr std::size_t kUserDataParameter = 8;
constexpr std::size_t kUserDataTypeGroup = 5;
constexpr std::size_t kUserDataSubfunction = 6;
constexpr std::size_t kUserDataSequence = 7;
constexpr std::uint8_t kUserDataRequest = 0x4;  // the type nibble of a request
// Function groups (the low nibble of TG).
constexpr std::uint8_t kUserDataBlocks = 0x3;
constexpr std::uint8_t kUserDataCpu = 0x4;  // subfunction 1: SZL read
constexpr std::uint8_t kUserDataTime = 0x7;

// Offsets, not pointers: the view holds for a copy of its PDU too (the
// request a worker forwards is one). Fields past s7 are 0 without it.
struct S7Header {
  bool s7 = false;     // the protocol id and the ten bytes every type has
  bool whole = false;  // and the rest of its type's header (an ack's error word)
  std::uint8_t type = 0;
  std::uint16_t reference = 0;
  std::size_t headerLength = kS7Header;
  std::size_t parameterLength = 0;
  std::size_t dataLength = 0;
  std::uint8_t errorClass = 0;  // ack and ack-data only
  std::uint8_t errorCode = 0;
  std::size_t count = 0;      // the PDU's length
  bool lengthsAddUp = false;  // header, parameters and data are the whole PDU

  bool isAck() const { return type == kS7Ack || type == kS7AckData; }
  std::size_t parametersAt() const { return headerLength; }
  std::size_t dataAt() const { return headerLength + parameterLength; }
  // Bytes the PDU holds from offset at on, whatever its lengths say.
  std::size_t heldFrom(std::size_t at) const { return count > at ? count - at : 0; }
  // At least one parameter byte, and all that the header names are there.
  bool parametersHeld() const {
    return parameterLength >= 1 && heldFrom(parametersAt()) >= parameterLength;
  }
};

S7Header readS7Header(const std::uint8_t* pdu, std::size_t count);

// An answer belongs to its job only with the job's reference and lengths
// that add up; anything else is another job's answer or a broken one.
inline bool answersJob(const S7Header& job, const S7Header& answer) {
  return answer.s7 && answer.lengthsAddUp && answer.reference == job.reference;
}
inline S7Header readS7Header(const Bytes& pdu) {
  return readS7Header(pdu.data(), pdu.size());
}

// Puts reference into an S7 PDU's header; false, and nothing changed, for
// bytes that are no S7 PDU.
bool setS7Reference(Bytes& pdu, std::uint16_t reference);

}  // namespace gw
