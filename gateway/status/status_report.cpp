#include "gateway/status/status_report.h"

#include "gateway/system/datagram.h"

namespace gw {

namespace {

constexpr std::size_t kMaxLine = 512;

}  // namespace

StatusReporter::StatusReporter(int port) : port_(port) {
  if (port_ > 0) socket_ = sys::openDatagramSender();
}

StatusReporter::~StatusReporter() {
  sys::closeSocket(socket_);
}

void StatusReporter::send(const std::string& line) {
  if (port_ <= 0 || socket_ == sys::kNoSocket) return;
  sys::sendDatagram(socket_, port_, line.data(), line.size() < kMaxLine ? line.size() : kMaxLine);
}

StatusInbox::StatusInbox() {
  int port = 0;
  socket_ = sys::openDatagramInbox(port);
  if (socket_ != sys::kNoSocket) port_ = port;
}

StatusInbox::~StatusInbox() {
  sys::closeSocket(socket_);
}

bool StatusInbox::receive(std::string& line, int timeoutMs) {
  if (socket_ == sys::kNoSocket) return false;
  char buffer[kMaxLine];
  const int n = sys::receiveDatagram(socket_, buffer, sizeof buffer, timeoutMs);
  if (n <= 0) return false;
  line.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

const char* requestKind(const std::uint8_t* pdu, std::size_t count) {
  if (count < 10 || pdu[0] != 0x32) return "other";
  if (pdu[1] == 7) return "userdata";
  if (pdu[1] != 1 || count < 11) return "other";
  switch (pdu[10]) {
    case 0xF0:
      return "setup";
    case 0x04:
      return "read";
    case 0x05:
      return "write";
    default:
      return "other";
  }
}

const char* answerResult(const std::uint8_t* pdu, std::size_t count) {
  if (count < 10 || pdu[0] != 0x32) return "error";
  // Acknowledgements carry an error class and code after the header.
  if (pdu[1] == 2 || pdu[1] == 3) {
    if (count < 12) return "error";
    if (pdu[10] != 0 || pdu[11] != 0) return "error";
    // A read or write answers each item with its own return code (0xFF:
    // done); the first item's stands for the answer.
    const std::size_t parameters = static_cast<std::size_t>(pdu[6] << 8 | pdu[7]);
    const std::size_t data = 12 + parameters;
    if (pdu[1] == 3 && parameters >= 2 && (pdu[12] == 0x04 || pdu[12] == 0x05) && data < count)
      return pdu[data] == 0xFF ? "ok" : "error";
    return "ok";
  }
  return "ok";
}

}  // namespace gw
