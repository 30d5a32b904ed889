#include "driver_host/request_blocks.h"

namespace host {

namespace {

Bytes channelRequest(std::size_t length, std::uint8_t opcode, int channel) {
  Bytes b(length, 0);
  b[kClassAt] = kChannelClass;
  b[kOpcodeAt] = opcode;
  b[kChannelAt] = static_cast<std::uint8_t>(channel);
  b[kBoundAt] = 1;
  return b;
}

}  // namespace

Bytes openRequest() {
  Bytes b(kHeaderLen, 0);
  b[kClassAt] = kChannelClass;
  b[kOpcodeAt] = kOpOpen;
  return b;
}

Bytes connectRequest(int channel, int station) {
  Bytes b = channelRequest(206, kOpConnect, channel);
  b[kStationAt] = static_cast<std::uint8_t>(station);
  return b;
}

Bytes receiveRequest(int channel) {
  Bytes b = channelRequest(kHeaderLen, kOpReceive, channel);
  b[kResponseAt] = 255;
  return b;
}

Bytes sendRequest(int channel, const Bytes& pdu) {
  Bytes b = channelRequest(kHeaderLen + pdu.size(), kOpSend, channel);
  b[kLengthLowAt] = static_cast<std::uint8_t>(pdu.size() & 0xFF);
  b[kLengthHighAt] = static_cast<std::uint8_t>((pdu.size() >> 8) & 0xFF);
  for (std::size_t i = 0; i < pdu.size(); ++i) b[kHeaderLen + i] = pdu[i];
  return b;
}

Bytes resetRequest(int channel) {
  Bytes b = channelRequest(kHeaderLen, kOpReset, channel);
  b[kResponseAt] = 255;
  return b;
}

Bytes managementRequest(int service) {
  Bytes b(service == 11 ? 322 : kHeaderLen, 0);
  b[kClassAt] = kManagementClass;
  b[kServiceAt] = static_cast<std::uint8_t>(service);
  return b;
}

int dataLength(const Bytes& block) {
  if (block.size() <= kLengthHighAt) return 0;
  return block[kLengthLowAt] + 256 * block[kLengthHighAt];
}

}  // namespace host
