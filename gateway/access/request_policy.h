#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/wire/iso_frames.h"
#include "s7/header.h"

// What a worker does with each request of its client before the driver sees
// it, and with each answer before the client sees it. Pure functions of
// bytes, shared by the session, its tests and the fuzz target.
namespace gw {

// Jobs a client may have in the worker at once. The driver carries one send
// request per channel until its answer, so a second job would only wait in
// the worker: Setup Communication's parallel-jobs counts are lowered to this.
constexpr std::size_t kMaxParallelJobs = 1;

// What the client and the controller agreed on, held to what the chain carries.
struct Negotiated {
  std::size_t pduSize = kMaxRequestPdu;
  std::size_t jobs = kMaxParallelJobs;
};

struct RequestDecision {
  enum Kind {
    forward,    // bytes go to the driver
    answer,     // bytes go back to the client at once; note says why
    endClient,  // nothing can be answered; note says why
  };
  Kind kind = endClient;
  Bytes bytes;
  std::string note;
};

// A whole request of at most kMaxRequestPdu bytes. A Setup Communication
// goes on with its PDU size and parallel jobs lowered to what the chain
// carries; a request whose S7 header can be read but does not add up, and
// in read-only mode every request that may change the controller, is
// answered with the controller's error answer; bytes that are no S7 PDU at
// all end the client (there is no reference to answer). h is the view of
// tsdu.
RequestDecision decideRequest(const Bytes& tsdu, const s7::S7Header& h, bool readOnly);
inline RequestDecision decideRequest(const Bytes& tsdu, bool readOnly) {
  return decideRequest(tsdu, s7::readS7Header(tsdu), readOnly);
}

// A request longer than kMaxRequestPdu: head is its first bytes, h their
// view, length its full length. Answered with the PDU size error when it
// names its job.
RequestDecision decideOversized(const Bytes& head, const s7::S7Header& h, std::size_t length);
inline RequestDecision decideOversized(const Bytes& head, std::size_t length) {
  return decideOversized(head, s7::readS7Header(head), length);
}

// The controller's answer on its way to the client, h its view: a Setup
// Communication answer is held to what the chain carries (a controller that
// answers more than it was asked would otherwise let the client send too
// much), and the agreed values are kept in n.
void adjustAnswer(Bytes& answer, const s7::S7Header& h, Negotiated& n);
inline void adjustAnswer(Bytes& answer, Negotiated& n) {
  adjustAnswer(answer, s7::readS7Header(answer), n);
}

}  // namespace gw
