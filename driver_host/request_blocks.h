#pragma once
#include <cstdint>
#include <vector>

// Request blocks as the S7-online layer hands them to SCP_send: an 80-byte
// header and the data from byte 80. Only the bytes the driver reads are set;
// the rest of the header is zero (the host's own choice). Pure functions; the
// caller owns the returned bytes and hands them to SCP_send, which copies
// what it keeps.
namespace host {

using Bytes = std::vector<std::uint8_t>;

constexpr int kHeaderLen = 80;
constexpr std::uint8_t kChannelClass = 64;
constexpr std::uint8_t kManagementClass = 34;
constexpr int kClassAt = 12;
constexpr int kOpcodeAt = 13;
constexpr int kResponseAt = 14;
constexpr int kLengthLowAt = 16;
constexpr int kLengthHighAt = 17;
constexpr int kChannelAt = 34;
constexpr int kBoundAt = 35;
constexpr int kServiceAt = 38;
constexpr int kStationAt = 89;

enum Opcode : std::uint8_t {
  kOpOpen = 0,
  kOpConnect = 1,
  kOpSend = 6,
  kOpReceive = 7,
  kOpReset = 12,
};

Bytes openRequest();
// 206 bytes, the length of the connect answer the driver copies from it.
Bytes connectRequest(int channel, int station);
// Response code 255: stored by the driver as the head of later answers.
Bytes receiveRequest(int channel);
Bytes sendRequest(int channel, const Bytes& pdu);
Bytes resetRequest(int channel);
// Service 23, 26, 40 (80 bytes) or 11 (322 bytes).
Bytes managementRequest(int service);

// Data length of a block (bytes 16 and 17).
int dataLength(const Bytes& block);

}  // namespace host
