#include "gateway/access/request_policy.h"

#include <algorithm>
#include <cstdio>

#include "gateway/wire/pdu_names.h"
#include "gateway/wire/s7_error_answer.h"
#include "gateway/wire/s7_job_kind.h"

namespace gw {

namespace {

constexpr std::uint8_t kS7Id = 0x32;
constexpr std::uint8_t kJob = 1;
constexpr std::uint8_t kAckData = 3;
constexpr std::uint8_t kUserData = 7;
constexpr std::uint8_t kSetupCommunication = 0xF0;
constexpr std::size_t kHeader = 10;     // job and user data
constexpr std::size_t kAckHeader = 12;  // ack-data: the error word follows
constexpr std::size_t kSetupParameter = 8;

std::size_t get16(const std::uint8_t* p) {
  return static_cast<std::size_t>(p[0] << 8 | p[1]);
}

// Lowers the 16-bit value at p to at most limit; true when it changed.
bool lower16(std::uint8_t* p, std::size_t limit) {
  if (get16(p) <= limit) return false;
  p[0] = static_cast<std::uint8_t>((limit >> 8) & 0xFF);
  p[1] = static_cast<std::uint8_t>(limit & 0xFF);
  return true;
}

// F0 00 CC CC DD DD PP PP: calling and called parallel jobs, PDU size.
void lowerSetup(std::uint8_t* par) {
  lower16(par + 2, kMaxParallelJobs);
  lower16(par + 4, kMaxParallelJobs);
  lower16(par + 6, kMaxRequestPdu);
}

std::string firstBytes(const Bytes& b) {
  std::string s;
  char two[4];
  for (std::size_t i = 0; i < b.size() && i < 16; ++i) {
    std::snprintf(two, sizeof two, i ? " %02X" : "%02X", b[i]);
    s += two;
  }
  if (b.size() > 16) s += " ...";
  return s;
}

RequestDecision answerWith(const Bytes& tsdu, std::uint16_t error, std::string note) {
  RequestDecision d;
  d.kind = RequestDecision::answer;
  d.bytes = makeS7ErrorAnswer(tsdu.data(), tsdu.size(), error);
  d.note = std::move(note);
  return d;
}

RequestDecision notS7(const Bytes& tsdu, const char* what) {
  RequestDecision d;
  d.kind = RequestDecision::endClient;
  d.note = std::string(what) + " (" + std::to_string(tsdu.size()) + " bytes" +
           (tsdu.empty() ? "" : ": " + firstBytes(tsdu)) + "), no job to answer";
  return d;
}

}  // namespace

RequestDecision decideRequest(const Bytes& tsdu, bool readOnly) {
  if (tsdu.size() < kHeader || tsdu[0] != kS7Id) return notS7(tsdu, "not an S7 PDU");
  const std::uint8_t type = tsdu[1];
  const std::size_t plen = get16(&tsdu[6]);
  const std::size_t dlen = get16(&tsdu[8]);
  char text[160];
  if (type != kJob && type != kUserData) {
    std::snprintf(text, sizeof text, "S7 type %u is not a request", type);
    return answerWith(tsdu, kS7ErrorProtocol, text);
  }
  if (kHeader + plen + dlen != tsdu.size()) {
    std::snprintf(text, sizeof text,
                  "S7 header lengths do not add up (parameters %zu, data %zu, PDU %zu bytes)", plen,
                  dlen, tsdu.size());
    return answerWith(tsdu, kS7ErrorProtocol, text);
  }
  const std::uint8_t function = plen > 0 ? tsdu[kHeader] : 0;
  if (type == kJob && plen == 0)
    return answerWith(tsdu, kS7ErrorProtocol, "S7 job without a function");
  if (type == kJob && function == kSetupCommunication && plen != kSetupParameter) {
    std::snprintf(text, sizeof text, "Setup Communication with %zu parameter bytes", plen);
    return answerWith(tsdu, kS7ErrorProtocol, text);
  }
  if (readOnly && !leavesControllerUnchanged(tsdu.data(), tsdu.size()))
    return answerWith(tsdu, kS7ErrorProtection,
                      "read-only: refused " + nameS7(tsdu.data(), tsdu.size()));
  RequestDecision d;
  d.kind = RequestDecision::forward;
  d.bytes = tsdu;
  if (type == kJob && function == kSetupCommunication) lowerSetup(&d.bytes[kHeader]);
  return d;
}

RequestDecision decideOversized(const Bytes& head, std::size_t length) {
  char text[120];
  const bool named = head.size() >= kHeader && head[0] == kS7Id;
  std::snprintf(text, sizeof text,
                "oversized request%s: %zu bytes, more than the %zu the driver carries",
                named ? "" : " that is not an S7 PDU", length, kMaxRequestPdu);
  if (!named) {
    RequestDecision d;
    d.kind = RequestDecision::endClient;
    d.note = std::string(text) + " (starting " + firstBytes(head) + "), no job to answer";
    return d;
  }
  return answerWith(head, kS7ErrorPduSize, text);
}

void adjustAnswer(Bytes& answer, Negotiated& n) {
  if (answer.size() < kAckHeader + kSetupParameter || answer[0] != kS7Id || answer[1] != kAckData ||
      answer[kAckHeader] != kSetupCommunication || get16(&answer[6]) != kSetupParameter)
    return;
  std::uint8_t* par = &answer[kAckHeader];
  lowerSetup(par);
  n.jobs = std::max<std::size_t>(1, std::min(get16(par + 2), get16(par + 4)));
  n.pduSize = get16(par + 6);
}

}  // namespace gw
