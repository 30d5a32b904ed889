#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/fault_proxy/fault_plan.h"

// The converter's bytes on one station connection, cut into its frames as
// the driver cuts them (TPKT, length in byte 3), so that the plan's answer
// faults fall on whole answers: an answer is an F6 segment or an F5 frame
// (longer than 14 bytes, COTP DT or F1) and the segments up to its F5. Bytes
// pass as they come; only while a held copy waits are the first bytes of a
// frame kept until its header tells whether an answer starts. Pure: no
// sockets, no clock.
namespace zorv::proxy {

class AnswerEdits {
 public:
  // Appends to out what leaves now of the n bytes read from the converter;
  // with answers, one flag per byte appended there too: true for a byte of
  // an answer (of a frame whose header had come when it left).
  void pass(const std::uint8_t* bytes, std::size_t n, FaultPlan& plan,
            std::vector<std::uint8_t>& out, std::vector<bool>* answers = nullptr);

 private:
  void take(std::uint8_t b, FaultPlan& plan, std::vector<std::uint8_t>& out);
  void endFrame(std::vector<std::uint8_t>& out);
  void emit(std::vector<std::uint8_t>& out, const std::uint8_t* from, const std::uint8_t* to,
            bool answer);
  void emitFrameRest(std::vector<std::uint8_t>& out);

  std::vector<bool>* answers_ = nullptr;  // of the pass under way

  std::vector<std::uint8_t> frame_;  // the frame under way, as far as it came
  std::size_t passed_ = 0;           // of which this many are in out already
  bool answerFrame_ = false;         // the frame under way belongs to an answer
  bool firstOfAnswer_ = false;       // ... and starts it (it carries the S7 header)
  bool inAnswer_ = false;            // an F6 came: the answer goes on
  AnswerFaults faults_;              // those of the answer under way
  std::vector<std::uint8_t> copy_;   // the answer under way, for its copy
  std::vector<std::uint8_t> held_;   // a copy waiting for the next answer
  std::uint32_t heldEpoch_ = 0;
};

}  // namespace zorv::proxy
