/*
 * Holds the switched-on faults as end times on the caller's millisecond clock, plus a
 * xorshift-driven schedule of random faults. apply records a parsed Command into this state, or
 * returns resetAll for the relay to act on. The relay then asks about the end times, takes the
 * one-shot answer faults and applies any pending corruption chunk by chunk. due hands out random
 * faults as Commands, which the caller passes back through apply like typed ones.
 */
#include "tools/fault_proxy/fault_plan.h"

namespace zorv::proxy {
namespace {

std::uint64_t until(std::uint64_t now, std::uint32_t ms) {
  // kForever maps to the largest time, so now < until stays true until the fault is switched off.
  return ms == kForever ? UINT64_MAX : now + ms;
}

}  // namespace

Effect FaultPlan::apply(const Command& c, std::uint64_t now) {
  switch (c.verb) {
    case Verb::stall:
      // stall and refuse have no off form; a later command replaces the end time, so stall 0 ends
      // a stall at once.
      stallUntil_ = now + c.ms;
      break;
    case Verb::reset:
      return Effect::resetAll;
    case Verb::refuse:
      refuseUntil_ = now + c.ms;
      break;
    case Verb::delay:
      delayMs_ = c.off ? 0 : c.ms;
      delayUntil_ = c.off ? 0 : until(now, c.forMs);
      break;
    case Verb::split:
      splitUntil_ = c.off ? 0 : until(now, c.forMs);
      break;
    case Verb::corrupt:
      corruptPending_ = !c.off;
      corruptOffset_ = c.offset;
      corruptValue_ = c.value;
      break;
    case Verb::random:
      randomOn_ = !c.off;
      if (randomOn_) {
        randomMin_ = c.ms;
        randomMax_ = c.maxMs;
        // xorshift never leaves zero, so seed 0 is run as seed 1; the first random fault comes MIN
        // to MAX ms from now.
        state_ = c.seed == 0 ? 1 : c.seed;
        nextRandom_ = now + between(randomMin_, randomMax_);
      }
      break;
    case Verb::twice:
      if (c.off) {
        answerFaults_.twice = answerFaults_.late = false;
        // Bumping the epoch tells the relay to drop copies already held for a later answer.
        ++heldEpoch_;
      } else {
        (c.late ? answerFaults_.late : answerFaults_.twice) = true;
      }
      break;
    case Verb::reference:
      answerFaults_.reference = c.off ? -1 : c.value;
      break;
    case Verb::drip:
      dripMs_ = c.off ? 0 : c.ms;
      dripUntil_ = c.off ? 0 : until(now, c.forMs);
      dripAnswersOnly_ = c.answersOnly;
      break;
    case Verb::clear: {
      // clear resets every field but keeps the counters that status reports, and it still bumps
      // the epoch so held copies are dropped.
      const std::uint32_t count = randomCount_;
      const std::uint32_t epoch = heldEpoch_ + 1;
      const std::uint32_t edited = answersEdited_;
      *this = FaultPlan{};
      randomCount_ = count;
      heldEpoch_ = epoch;
      answersEdited_ = edited;
      break;
    }
    case Verb::status:
      break;
  }
  return Effect::none;
}

AnswerFaults FaultPlan::takeAnswerFaults() {
  const AnswerFaults taken = answerFaults_;
  answerFaults_ = AnswerFaults{};
  // Counted only when something was taken, so answersEdited counts answers that took a fault.
  if (taken.any()) ++answersEdited_;
  return taken;
}

void FaultPlan::corrupt(std::uint8_t* bytes, std::size_t n) {
  if (!corruptPending_) return;
  // Offset 40 over chunks of 30 and 20 bytes leaves offset 10 after the first chunk, then changes
  // byte 10 of the second.
  if (corruptOffset_ >= n) {
    corruptOffset_ -= static_cast<std::uint32_t>(n);
    return;
  }
  std::uint8_t& b = bytes[corruptOffset_];
  b = corruptValue_ < 0 ? static_cast<std::uint8_t>(~b) : static_cast<std::uint8_t>(corruptValue_);
  corruptPending_ = false;
}

bool FaultPlan::due(std::uint64_t now, Command& out) {
  // The next moment is drawn from now, not from the missed moment, so a late check does not bunch
  // faults together.
  if (!randomOn_ || now < nextRandom_) return false;
  out = pick();
  ++randomCount_;
  nextRandom_ = now + between(randomMin_, randomMax_);
  return true;
}

std::uint32_t FaultPlan::draw() {
  std::uint32_t x = state_;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  state_ = x;
  return x;
}

std::uint32_t FaultPlan::between(std::uint32_t lo, std::uint32_t hi) {
  // hi - lo + 1 is the span's size: between(200, 15000) yields 200 plus draw mod 14801. lo must
  // not exceed hi.
  return lo + draw() % (hi - lo + 1);
}

// Spans a converter or a cable might really show: stalls shorter and longer
// than the driver's 13 s watchdog are both in reach.
Command FaultPlan::pick() {
  Command c;
  // draw mod 6 picks one of six faults, with corrupt as the default case; each fault's spans are
  // drawn here.
  switch (draw() % 6) {
    case 0:
      c.verb = Verb::stall;
      c.ms = between(200, 15000);
      break;
    case 1:
      c.verb = Verb::reset;
      break;
    case 2:
      c.verb = Verb::refuse;
      c.ms = between(200, 3000);
      break;
    case 3:
      c.verb = Verb::delay;
      c.ms = between(10, 500);
      c.forMs = between(500, 5000);
      break;
    case 4:
      c.verb = Verb::split;
      c.forMs = between(500, 5000);
      break;
    default:
      c.verb = Verb::corrupt;
      c.offset = between(0, 31);
      break;
  }
  return c;
}

}  // namespace zorv::proxy
