#include "driver_host/answer_print.h"

#include <cstdio>

#include "driver_host/request_blocks.h"
#include "driver_host/s7_pdu.h"

namespace host {

const char* kindName(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::open:
      return "open";
    case AnswerKind::connect:
      return "connect";
    case AnswerKind::connectFailed:
      return "connect-failed";
    case AnswerKind::sendConfirmation:
      return "send-confirmation";
    case AnswerKind::data:
      return "data";
    case AnswerKind::timeout:
      return "time-out";
    case AnswerKind::resetFirst:
      return "reset-first";
    case AnswerKind::resetSecond:
      return "reset-second";
    case AnswerKind::service23:
      return "service-23";
    case AnswerKind::service11:
      return "service-11";
    case AnswerKind::stationTable:
      return "station-table";
    case AnswerKind::parameterBlock:
      return "parameter-block";
    case AnswerKind::unknown:
      break;
  }
  return "unknown";
}

AnswerKind guessKind(const std::vector<std::uint8_t>& a) {
  if (a.size() < kHeaderLen) return AnswerKind::unknown;
  std::uint8_t cls = a[blocks::kClassAt], op = a[blocks::kOpcodeAt], rc = a[blocks::kResponseAt];
  if (cls == blocks::kManagementClass && rc == 0) {
    switch (a.size()) {
      case 80:
        return AnswerKind::service23;
      case 322:
        return AnswerKind::service11;
      case 208:
        return AnswerKind::stationTable;
      case 140:
        return AnswerKind::parameterBlock;
      default:
        return AnswerKind::unknown;
    }
  }
  if (op == 7 && rc == 7) return AnswerKind::resetFirst;
  if (cls == blocks::kChannelClass && op == blocks::kOpReset && rc == 1)
    return AnswerKind::resetSecond;
  if (rc == 1 && op == blocks::kOpOpen) return AnswerKind::open;
  if (rc == 1 && op == blocks::kOpConnect) return AnswerKind::connect;
  if (rc == 1 && op == blocks::kOpSend) return AnswerKind::sendConfirmation;
  if (rc == 3 && op == blocks::kOpConnect) return AnswerKind::connectFailed;
  if (rc == 3) {
    bool zeros = a.size() == 180;
    for (std::size_t i = kHeaderLen; zeros && i < a.size(); ++i) zeros = a[i] == 0;
    // A time-out carries 100 zero bytes; a data answer carries an S7 PDU,
    // which never starts with 0.
    return zeros ? AnswerKind::timeout : AnswerKind::data;
  }
  return AnswerKind::unknown;
}

std::string describeAnswer(const std::vector<std::uint8_t>& a) {
  AnswerKind kind = guessKind(a);
  char buf[160];
  int rc = a.size() > blocks::kResponseAt ? a[blocks::kResponseAt] : -1;
  int ch = a.size() > kChannelAt ? a[kChannelAt] : -1;
  std::snprintf(buf, sizeof buf, "%s response %d length %zu channel %d", kindName(kind), rc,
                a.size(), ch);
  std::string line = buf;
  if (kind == AnswerKind::data) {
    int n = a[blocks::kLengthLowAt] + 256 * a[blocks::kLengthHighAt];
    line += " data-length " + std::to_string(n);
    auto s7 = parseS7Answer(a.data() + kHeaderLen, a.size() - kHeaderLen);
    line += s7 ? " | " + describeS7(*s7) : " | not an S7 answer";
  }
  return line;
}

std::string hexDump(const std::vector<std::uint8_t>& a) {
  std::string out;
  char buf[32];
  for (std::size_t row = 0; row < a.size(); row += 16) {
    std::snprintf(buf, sizeof buf, "%5zu:", row);
    out += buf;
    for (std::size_t i = row; i < a.size() && i < row + 16; ++i) {
      std::snprintf(buf, sizeof buf, " %02X", a[i]);
      out += buf;
    }
    out += '\n';
  }
  return out;
}

}  // namespace host
