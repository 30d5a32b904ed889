#pragma once
#include <cstddef>
#include <cstdint>

#include "tools/fault_proxy/fault_command.h"

// The faults switched on, each with the moment it ends, on the proxy's
// millisecond clock, and the schedule of random faults. Plain state that the
// relay asks about every chunk it moves; the relay's thread alone uses it.
namespace zorv::proxy {

// What a command asks of the relay besides the plan's own state.
enum class Effect { none, resetAll };

// The faults that fall on one whole answer of the converter: the first
// answer to start after they were given takes them all.
struct AnswerFaults {
  bool twice = false;  // sent again right after itself
  bool late = false;   // a copy goes in front of the next answer
  int reference = -1;  // its S7 reference becomes this
  bool any() const { return twice || late || reference >= 0; }
};

class FaultPlan {
 public:
  // Switches the command's fault at now; random faults come from due().
  Effect apply(const Command& c, std::uint64_t now);

  bool stalled(std::uint64_t now) const { return now < stallUntil_; }
  std::uint64_t stallEnd() const { return stallUntil_; }
  bool refusing(std::uint64_t now) const { return now < refuseUntil_; }
  // How long a chunk read now waits before it leaves (either way).
  std::uint32_t delayMs(std::uint64_t now) const { return now < delayUntil_ ? delayMs_ : 0; }
  // True while the converter's bytes leave one per write.
  bool splitting(std::uint64_t now) const { return now < splitUntil_; }
  // While dripping, the converter's bytes leave one at a time this far apart.
  std::uint32_t dripMs(std::uint64_t now) const { return now < dripUntil_ ? dripMs_ : 0; }
  // ... only the bytes of answers on a station's port.
  bool dripAnswersOnly() const { return dripAnswersOnly_; }
  // The answer faults given so far, once: they are cleared by taking them.
  AnswerFaults takeAnswerFaults();
  // Answers that took faults so far: a test learns that its fault hit.
  std::uint32_t answersEdited() const { return answersEdited_; }
  // Changes whenever copies held for a later answer are to be dropped
  // ("double off", "clear").
  std::uint32_t heldEpoch() const { return heldEpoch_; }
  // Applies a pending corruption to the converter's next chunk; the offset
  // runs on over the following chunks when this one is shorter.
  void corrupt(std::uint8_t* bytes, std::size_t n);

  // The next random fault once its moment has come, and the moment after.
  bool due(std::uint64_t now, Command& out);
  // When the next random fault comes; 0 when none is scheduled.
  std::uint64_t nextRandom() const { return randomOn_ ? nextRandom_ : 0; }
  std::uint32_t randomFaults() const { return randomCount_; }

 private:
  std::uint32_t draw();  // xorshift32
  std::uint32_t between(std::uint32_t lo, std::uint32_t hi);
  Command pick();

  std::uint64_t stallUntil_ = 0;
  std::uint64_t refuseUntil_ = 0;
  std::uint64_t delayUntil_ = 0;
  std::uint32_t delayMs_ = 0;
  std::uint64_t splitUntil_ = 0;
  std::uint64_t dripUntil_ = 0;
  std::uint32_t dripMs_ = 0;
  bool dripAnswersOnly_ = false;
  AnswerFaults answerFaults_;
  std::uint32_t heldEpoch_ = 0;
  std::uint32_t answersEdited_ = 0;
  bool corruptPending_ = false;
  std::uint32_t corruptOffset_ = 0;
  int corruptValue_ = -1;
  bool randomOn_ = false;
  std::uint32_t randomMin_ = 0;
  std::uint32_t randomMax_ = 0;
  std::uint32_t state_ = 1;
  std::uint64_t nextRandom_ = 0;
  std::uint32_t randomCount_ = 0;
};

}  // namespace zorv::proxy
