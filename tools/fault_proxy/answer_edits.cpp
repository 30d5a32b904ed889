#include "tools/fault_proxy/answer_edits.h"

namespace zorv::proxy {
namespace {

constexpr std::size_t kHeader = 6;         // up to the COTP code: enough to tell the kind
constexpr std::size_t kNotAnswerMax = 14;  // acknowledgements and stray short frames
constexpr std::uint8_t kDt = 0xF0;
constexpr std::uint8_t kSegment = 0xF1;  // "the answer goes on"
constexpr std::size_t kS7Start = 7;
constexpr std::size_t kReferenceHigh = kS7Start + 4;

// A frame's length from its TPKT header; shorter than the header it cannot
// be, whatever a corrupted byte says.
std::size_t frameLength(const std::vector<std::uint8_t>& f) {
  return f[3] < 4 ? 4 : f[3];
}

}  // namespace

void AnswerEdits::pass(const std::uint8_t* bytes, std::size_t n, FaultPlan& plan,
                       std::vector<std::uint8_t>& out, std::vector<bool>* answers) {
  answers_ = answers;
  if (plan.heldEpoch() != heldEpoch_) {
    heldEpoch_ = plan.heldEpoch();
    held_.clear();
  }
  for (std::size_t i = 0; i < n; ++i) take(bytes[i], plan, out);
  // Whatever may go now goes now.
  if (held_.empty() || frame_.size() >= kHeader) emitFrameRest(out);
  answers_ = nullptr;
}

void AnswerEdits::emit(std::vector<std::uint8_t>& out, const std::uint8_t* from,
                       const std::uint8_t* to, bool answer) {
  out.insert(out.end(), from, to);
  if (answers_ != nullptr)
    answers_->insert(answers_->end(), static_cast<std::size_t>(to - from), answer);
}

void AnswerEdits::emitFrameRest(std::vector<std::uint8_t>& out) {
  emit(out, frame_.data() + passed_, frame_.data() + frame_.size(), answerFrame_);
  passed_ = frame_.size();
}

void AnswerEdits::take(std::uint8_t b, FaultPlan& plan, std::vector<std::uint8_t>& out) {
  const std::size_t at = frame_.size();
  if (firstOfAnswer_ && faults_.reference >= 0 && frame_.size() > kS7Start &&
      frame_[kS7Start] == 0x32 && (at == kReferenceHigh || at == kReferenceHigh + 1))
    b = static_cast<std::uint8_t>(at == kReferenceHigh ? faults_.reference >> 8
                                                       : faults_.reference);
  frame_.push_back(b);
  if (frame_.size() == kHeader) {
    const std::uint8_t code = frame_[5];
    answerFrame_ = frameLength(frame_) > kNotAnswerMax && (code == kDt || code == kSegment);
    firstOfAnswer_ = answerFrame_ && !inAnswer_;
    if (firstOfAnswer_) {
      faults_ = plan.takeAnswerFaults();
      copy_.clear();
      // The held copy of an earlier answer goes first.
      emit(out, held_.data(), held_.data() + held_.size(), true);
      held_.clear();
    }
  }
  if (frame_.size() >= 4 && frame_.size() == frameLength(frame_)) endFrame(out);
}

void AnswerEdits::endFrame(std::vector<std::uint8_t>& out) {
  if (frame_.size() < kHeader) {
    // Too short to be anything but a stray frame: it ends as it is.
    answerFrame_ = firstOfAnswer_ = false;
  }
  emitFrameRest(out);
  if (answerFrame_) {
    copy_.insert(copy_.end(), frame_.begin(), frame_.end());
    inAnswer_ = frame_[5] == kSegment;
    if (!inAnswer_) {
      if (faults_.twice) emit(out, copy_.data(), copy_.data() + copy_.size(), true);
      if (faults_.late) held_ = copy_;
      faults_ = AnswerFaults{};
      copy_.clear();
    }
  }
  frame_.clear();
  passed_ = 0;
  answerFrame_ = firstOfAnswer_ = false;
}

}  // namespace zorv::proxy
