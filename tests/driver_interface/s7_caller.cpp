#include "tests/driver_interface/s7_caller.h"

#include "driver/interface/entry_points.h"
#include "driver/interface/registry_settings.h"

namespace zorv::testing {

Bytes pattern(int n, std::uint8_t seed) {
  Bytes b(n);
  for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return b;
}

Bytes headerBlock(std::uint8_t serviceClass, std::uint8_t opcode, std::uint8_t response,
                  std::size_t length) {
  Bytes b(length);
  for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>(0xA0 + i);
  b[12] = serviceClass;
  b[13] = opcode;
  b[14] = response;
  if (length > 38) b[38] = 0;  // service byte: channel requests carry 0
  if (length > 35) b[35] = 1;  // bound after the open answer
  return b;
}

Bytes openRequest() {
  Bytes b = headerBlock(64, 0, 0);
  b[35] = 0;
  return b;
}

Bytes connectRequest(std::uint8_t channel, std::uint8_t station) {
  Bytes b = headerBlock(64, 1, 0, 206);
  b[34] = channel;
  b[89] = station;
  return b;
}

Bytes receiveRequest(std::uint8_t channel, std::uint8_t response) {
  Bytes b = headerBlock(64, 7, response);
  b[34] = channel;
  return b;
}

Bytes sendRequest(std::uint8_t channel, const Bytes& data) {
  Bytes b = headerBlock(64, 6, 0);
  b[34] = channel;
  b[16] = static_cast<std::uint8_t>(data.size() % 256);
  b[17] = static_cast<std::uint8_t>(data.size() / 256);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes resetRequest(std::uint8_t channel) {
  Bytes b = headerBlock(64, 12, 255);
  b[34] = channel;
  return b;
}

Bytes managementRequest(std::uint8_t service, std::size_t length) {
  Bytes b = headerBlock(34, 0x55, 0x66, length);
  b[38] = service;
  return b;
}

S7Caller::S7Caller(std::uint32_t message)
    : window_(plat::createWindow(&S7Caller::proc, this)), message_(message) {}

S7Caller::~S7Caller() {
  plat::destroyWindow(window_);
}

void S7Caller::registerFor(int handle) const {
  zorv::setSinecHWndMsg(handle, window_, message_);
}

void S7Caller::send(int handle, const Bytes& block) const {
  zorv::scpSend(handle, static_cast<std::uint16_t>(block.size()), block.data());
}

void S7Caller::proc(void* context, std::uint32_t message, std::uintptr_t, std::intptr_t) {
  auto* self = static_cast<S7Caller*>(context);
  if (message != self->message_) return;
  ++self->notifications;
  Bytes buffer(self->bufferLength);
  std::uint16_t length = 0xFFFF;  // stays so when nothing is written
  // The slot is taken before the call: answers fetched by nested calls
  // inside its waits were handed out after this one.
  const std::size_t slot = self->answers.size();
  self->answers.emplace_back();
  zorv::scpReceive(0, 0, &length, self->bufferLength, buffer.data());
  if (length == 0xFFFF) {
    self->answers.erase(self->answers.begin() + static_cast<std::ptrdiff_t>(slot));
    return;
  }
  buffer.resize(length);
  self->answers[slot] = buffer;
}

Converter::Converter(const char* host, int port) : host_(host), port_(port) {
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
  while (in.size() >= 4 && in.size() >= in[3]) {
    const std::size_t len = in[3] < 4 ? 4 : in[3];
    Bytes frame(in.begin(), in.begin() + len);
    in.erase(in.begin(), in.begin() + len);
    onFrame(conn, frame);
  }
}

void Converter::onFrame(plat::testing::ConnId conn, const Bytes& f) {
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
  segments.push_back(f);
  if (ackSegments) {
    // 03 00 00 07 02 F0 80: TPKT, COTP DT, EOT mark
    const std::uint8_t ack[7] = {0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x80};
    plat::testing::peerSend(conn, ack, 7);
  }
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
  plat::Registry reg(plat::kKeyAllAccess | plat::kKeyWow64_64);
  if (reg.openKey("SOFTWARE\\Wow6432Node\\Siemens\\Sinec\\LogDevices", false)) {
    reg.deleteKey("ZORV-MPI");
    reg.closeKey();
  }
}

void writeSetting(const char* name, const char* value) {
  plat::Registry reg(plat::kKeyAllAccess | plat::kKeyWow64_64);
  if (reg.openKey(zorv::settingsKeyPath(), true)) {
    reg.writeString(name, value);
    reg.closeKey();
  }
}

}  // namespace zorv::testing
