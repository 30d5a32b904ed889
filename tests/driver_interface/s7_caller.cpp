/*
 * Builds request blocks for the driver tests and implements the two doubles: S7Caller, a window
 * that fetches one answer per posted notification through scpReceive, and Converter, a peer on the
 * virtual network that cuts frames, confirms connection requests, records and acknowledges data
 * segments and answers from a script. Every request builder starts from headerBlock's patterned
 * bytes and overwrites only the fields the driver reads. clearSettings and writeSetting change the
 * registry settings the fixture prepares before each test.
 */
#include "tests/driver_interface/s7_caller.h"

#include "block_layout/block_layout.h"
#include "driver/interface/entry_points.h"
#include "driver/state/registry_settings.h"

namespace zorv::testing {

Bytes pattern(int n, std::uint8_t seed) {
  Bytes b(n);
  // Byte i is seed + 7i, wrapping at 256: pattern(3, 1) gives 1, 8, 15.
  for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return b;
}

Bytes headerBlock(std::uint8_t serviceClass, std::uint8_t opcode, std::uint8_t response,
                  std::size_t length) {
  Bytes b(length);
  // Each byte starts as 0xA0 + i, wrapping at 256, so a byte passed through into an answer shows
  // the offset it came from; class, opcode and response are written over it.
  for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>(0xA0 + i);
  b[blocks::kClassAt] = serviceClass;
  b[blocks::kOpcodeAt] = opcode;
  b[blocks::kResponseAt] = response;
  // Channel requests carry service 0, and bound 1 after the open answer.
  if (length > blocks::kServiceAt) b[blocks::kServiceAt] = 0;
  if (length > blocks::kBoundAt) b[blocks::kBoundAt] = 1;
  return b;
}

Bytes openRequest() {
  Bytes b = headerBlock(blocks::kChannelClass, blocks::kOpOpen, 0);
  // The open is the only builder that sets the bound byte back to 0.
  b[blocks::kBoundAt] = 0;
  return b;
}

Bytes connectRequest(std::uint8_t channel, std::uint8_t station) {
  // Connect blocks are built at kConnectLen rather than the header length and then get their
  // channel and station.
  Bytes b = headerBlock(blocks::kChannelClass, blocks::kOpConnect, 0, blocks::kConnectLen);
  b[blocks::kChannelAt] = channel;
  b[blocks::kStationAt] = station;
  return b;
}

Bytes receiveRequest(std::uint8_t channel, std::uint8_t response) {
  Bytes b = headerBlock(blocks::kChannelClass, blocks::kOpReceive, response);
  b[blocks::kChannelAt] = channel;
  return b;
}

Bytes sendRequest(std::uint8_t channel, const Bytes& data) {
  Bytes b = headerBlock(blocks::kChannelClass, blocks::kOpSend, 0);
  b[blocks::kChannelAt] = channel;
  // The length is split into low and high bytes: 300 data bytes give 44 and 1, and the data
  // follows the header, so the block is header plus 300 bytes.
  b[blocks::kLengthLowAt] = static_cast<std::uint8_t>(data.size() % 256);
  b[blocks::kLengthHighAt] = static_cast<std::uint8_t>(data.size() / 256);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes resetRequest(std::uint8_t channel) {
  // A reset always asks for a response, which is why one reset yields two answers in the lifecycle
  // test.
  Bytes b = headerBlock(blocks::kChannelClass, blocks::kOpReset, blocks::kResponseRequested);
  b[blocks::kChannelAt] = channel;
  return b;
}

Bytes managementRequest(std::uint8_t service, std::size_t length) {
  // Opcode 0x55 and response 0x66 are filler; for class 34, classify looks only at the service
  // byte.
  Bytes b = headerBlock(blocks::kManagementClass, 0x55, 0x66, length);
  b[blocks::kServiceAt] = service;
  return b;
}

// The window gets this object as its context, so proc can find the caller; the object must stay at
// one address while the window lives, and copying is deleted.
S7Caller::S7Caller(std::uint32_t message)
    : window_(plat::createWindow(&S7Caller::proc, this)), message_(message) {}

S7Caller::~S7Caller() {
  plat::destroyWindow(window_);
}

void S7Caller::registerFor(int handle) const {
  zorv::setSinecHWndMsg(handle, window_, message_);
}

void S7Caller::send(int handle, const Bytes& block) const {
  // The block size is cut to 16 bits for scpSend.
  zorv::scpSend(handle, static_cast<std::uint16_t>(block.size()), block.data());
}

void S7Caller::proc(void* context, std::uint32_t message, std::uintptr_t, std::intptr_t) {
  auto* self = static_cast<S7Caller*>(context);
  // Messages other than this caller's own are ignored; every matching one counts as a
  // notification, even when the fetch yields nothing.
  if (message != self->message_) return;
  ++self->notifications;
  Bytes buffer(self->bufferLength);
  std::uint16_t length = 0xFFFF;  // stays so when nothing is written
  // The slot is taken before the call: answers fetched by nested calls
  // inside its waits were handed out after this one.
  const std::size_t slot = self->answers.size();
  self->answers.emplace_back();
  // The fetch always names handle 0; if length is still 0xFFFF afterwards, the reserved slot is
  // removed, so answers holds only fetches that wrote something.
  zorv::scpReceive(0, 0, &length, self->bufferLength, buffer.data());
  if (length == 0xFFFF) {
    self->answers.erase(self->answers.begin() + static_cast<std::ptrdiff_t>(slot));
    return;
  }
  buffer.resize(length);
  self->answers[slot] = buffer;
}

Converter::Converter(const char* host, int port) : host_(host), port_(port) {
  // The converter listens on host and port until it is destroyed; the fixture picks port 256 +
  // station.
  plat::testing::listenVirtual(host, port, this);
}

Converter::~Converter() {
  plat::testing::unlistenVirtual(host_.c_str(), port_);
}

void Converter::onAccept(plat::testing::ConnId conn) {
  ++accepted;
  lastConn = conn;
}

void Converter::onData(plat::testing::ConnId conn, const std::uint8_t* bytes, int count) {
  Bytes& in = pending_[conn];
  in.insert(in.end(), bytes, bytes + count);
  // Bytes are held per connection until a whole frame has arrived: byte 3 is the frame length, so
  // a frame announcing 22 bytes waits until 22 are buffered. A length byte below 4 is cut as 4
  // bytes, so the loop always makes progress.
  while (in.size() >= 4 && in.size() >= in[3]) {
    const std::size_t len = in[3] < 4 ? 4 : in[3];
    Bytes frame(in.begin(), in.begin() + len);
    in.erase(in.begin(), in.begin() + len);
    onFrame(conn, frame);
  }
}

void Converter::onFrame(plat::testing::ConnId conn, const Bytes& f) {
  // A frame with byte 5 equal to 0xE0 counts as a connection request; with confirm off it is
  // counted but not answered.
  if (f.size() >= 6 && f[5] == 0xE0) {
    ++crCount;
    if (!confirm) return;
    // 03 00 00 16 | 11 D0 00 01 00 00 00 | C1 02 01 00 | C2 02 01 00 | C0 01 0A
    const std::uint8_t cc[22] = {0x03, 0x00, 0x00, 0x16, 0x11, 0xD0, 0x00, 0x01, 0x00, 0x00, 0x00,
                                 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x00, 0xC0, 0x01, 0x0A};
    plat::testing::peerSend(conn, cc, 22);
    return;
  }
  // Data segments end their header with 0x81 or 0x80; the driver's answer
  // acknowledgements with 0x00.
  if (f.size() < 7 || f[5] != 0xF0 || (f[6] != 0x80 && f[6] != 0x81)) return;
  // Each accepted data segment is kept whole, and with ackSegments set an acknowledgement goes
  // back at once.
  segments.push_back(f);
  if (ackSegments) {
    // 03 00 00 07 02 F0 80: TPKT, COTP DT, EOT mark
    const std::uint8_t ack[7] = {0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x80};
    plat::testing::peerSend(conn, ack, 7);
  }
  // Only a segment ending with 0x80 takes the next scripted payload; it is framed behind a 7-byte
  // header whose length byte is payload size + 7, so a 10-byte payload gives 17.
  if (f[6] == 0x80 && !script.empty()) {
    Bytes payload = script.front();
    script.erase(script.begin());
    Bytes answer = {0x03, 0x00, 0x00, static_cast<std::uint8_t>(payload.size() + 7),
                    0x02, 0xF0, 0x80};
    answer.insert(answer.end(), payload.begin(), payload.end());
    plat::testing::peerSend(conn, answer.data(), static_cast<int>(answer.size()), 5);
  }
}

void clearSettings() {
  // Opens the log devices key without creating it and deletes the device's subkey; if the key
  // cannot be opened, nothing changes.
  plat::Registry reg(plat::kKeyAllAccess | plat::kKeyWow64_64);
  if (reg.openKey(blocks::kLogDevicesKey, false)) {
    reg.deleteKey(blocks::kDeviceName);
    reg.closeKey();
  }
}

void writeSetting(const char* name, const char* value) {
  plat::Registry reg(plat::kKeyAllAccess | plat::kKeyWow64_64);
  // The value is written only when the settings key opens; otherwise the call changes nothing.
  if (reg.openKey(zorv::settingsKeyPath(), true)) {
    reg.writeString(name, value);
    reg.closeKey();
  }
}

}  // namespace zorv::testing
