// The link against the converter simulator on real loopback sockets and real
// time: one case per fault the simulator can show. Run inside a private
// network namespace (unshare -n) with lo up.
#include <string>

#include "tests/driver_link/link_fixture.h"
#include "tools/converter_sim/faults.h"
#include "tools/converter_sim/simulator.h"

namespace linktest {
namespace {

using zorv::channelTable;

// Runs the driver against the converter simulator on real loopback sockets and real time, one
// parameterised case per simulator fault, and checks the outcome each fault should produce. Each
// case starts a simulator on its own 127.0.31.x address, written to the registry before the form
// is created. Information cases enable the info timer and wait for a result on channel 7; the
// others enable a setup timer, wait for the run to end and, once the link is confirmed, send a
// Setup Communication job and wait for an answer or a lost link. The simulator's log lets the test
// count acknowledgements against answers.
enum class Outcome {
  answered,         // link confirmed, the request gets one data answer
  noConfirm,        // TCP up but no accepted CC: 221 from the set-up run
  unreachable,      // no TCP connection: nothing queued
  closedMidAnswer,  // link lost while the answer was half sent: no result
  noAnswer,         // link up, the answer never comes
  infoAnswered,     // information query: kind 26
  infoTimeout,      // information query: kind 238
};

// One case: name becomes the instance's name, fault goes to the simulator's fault parser, and
// payloadLen is checked only when it is not zero.
struct FaultCase {
  const char* name;
  const char* fault;  // simulator option, "" for none
  Outcome outcome;
  int payloadLen = 0;  // for answered, 0 when any length will do
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const FaultCase& k, std::ostream* os) {
  *os << k.name;
}

// Setup Communication job: S7 header, then F0 00, AMQ 1/1, PDU 240.
const Bytes kSetupCommunication = {0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00,
                                   0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0xF0};

class RealLink : public ::testing::TestWithParam<FaultCase> {
 protected:
  // Real time is switched on, so pumpWait lasts real milliseconds while the simulator answers on
  // its own sockets.
  void SetUp() override {
    plat::testing::useVirtualTime(false);
    zorv::resetDriverForTests();
    zorv::resetChannelTable();
    zorv::resetHandleTable();
    // Each case has an address of its own, so cases may run side by side.
    address = "127.0.31." + std::to_string(10 + caseIndex());
    // caseIndex keeps the last octet between 10 and 209.
    writeConverterAddress(address.c_str());
    form = zorv::TForm2::create();
    zorv::Form2 = form;
    testsupport::clearBoxes();
  }
  void TearDown() override {
    zorv::resetDriverForTests();
    if (sim) sim->stop();
    plat::testing::resetPlatform();
  }

  // Folds the test name into a number from 0 to 199, taking the remainder after each character so
  // the value never grows large.
  static int caseIndex() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    int i = 0;
    for (char ch : name) i = (i * 31 + ch) % 200;
    return i;
  }

  // Builds a config with one station, number 2, whose port stationPort gives as 258, and applies
  // the fault either to the information port's faults or to that station's; an empty fault string
  // leaves both untouched.
  void startSimulator(const char* fault, bool onInfoPort) {
    zorv::sim::SimConfig config;
    config.address = address;
    zorv::sim::StationSetup station;
    station.station = 2;
    std::string error;
    if (*fault != '\0') {
      ASSERT_TRUE(
          zorv::sim::applyFault(fault, onInfoPort ? config.infoFaults : station.faults, error))
          << error;
    }
    config.stations.push_back(station);
    sim = std::make_unique<zorv::sim::Simulator>(config);
    ASSERT_TRUE(sim->start(&error)) << error;
  }

  template <typename Done>
  void pumpUntil(Done done, int maxMs) {
    // The condition is checked before each 10 ms wait and the loop stops after maxMs, so it may
    // end up to 10 ms after done first holds; callers check their condition again afterwards.
    for (int waited = 0; waited < maxMs && !done(); waited += 10) zorv::pumpWait(10);
  }

  // A setup run counts as over only when its timer is off and the form reports no run in progress.
  bool setupRunOver(int c) { return !form->setupTimerEnabled(c) && !form->setupRunning(c); }

  // Wraps the PDU in one final segment: seven header bytes from writeSegmentHeader with more
  // false, then the PDU, sent in a single call; the 18-byte Setup Communication job becomes a
  // 25-byte frame.
  void sendJob(int c, const Bytes& pdu) {
    Bytes f(7 + pdu.size());
    zorv::frames::writeSegmentHeader(f.data(), static_cast<int>(pdu.size()), false);
    std::copy(pdu.begin(), pdu.end(), f.begin() + 7);
    form->sendOnChannel(c, f.data(), static_cast<int>(f.size()));
  }

  // Counts the simulator's log records that carry the given label.
  int countLogged(zorv::sim::Label label) const {
    int n = 0;
    for (const auto& r : sim->log()) n += r.label == label ? 1 : 0;
    return n;
  }

  std::string address;
  std::unique_ptr<zorv::sim::Simulator> sim;
  zorv::TForm2* form = nullptr;
};

TEST_P(RealLink, FaultGivesTheDescribedOutcome) {
  const FaultCase& k = GetParam();
  // The two information outcomes take their own path on channel 7 and return before any setup run
  // is started.
  const bool info = k.outcome == Outcome::infoAnswered || k.outcome == Outcome::infoTimeout;
  startSimulator(k.fault, info);
  if (info) {
    form->enableInfoTimer(1);
    pumpUntil([&] { return zorv::resultCount > 0; }, 9000);
    ASSERT_EQ(zorv::resultCount, 1);
    // resultQueue holds channel numbers, so the single queued result must belong to channel 7.
    EXPECT_EQ(zorv::resultQueue[0], 7);
    if (k.outcome == Outcome::infoAnswered) {
      EXPECT_EQ(channelTable[7].resultKind, zorv::kInfoReady);
      EXPECT_EQ(channelTable[7].linkState, zorv::kLinkInfoReceived);
      EXPECT_EQ(channelTable[7].infoFlag, 0);  // bus mode 2 is not 1
    } else {
      EXPECT_EQ(channelTable[7].resultKind, zorv::kTimeout);
    }
    return;
  }

  // Channel 3 reports a missing confirm; channel 0 cuts fastest (1 ms polls).
  const int c = k.outcome == Outcome::noConfirm || k.outcome == Outcome::unreachable ? 3 : 0;
  form->enableSetupTimer(c);
  // Nine seconds in 10 ms steps, long enough for the delayed confirm cases.
  pumpUntil([&] { return setupRunOver(c); }, 9000);
  ASSERT_TRUE(setupRunOver(c));
  // Outcomes without a confirmed link end here: unreachable leaves the link closed with nothing
  // queued, while a missing confirm leaves TCP up and one data-answer result from the setup run.
  switch (k.outcome) {
    case Outcome::unreachable:
      EXPECT_TRUE(testsupport::recordedBoxes().empty());
      EXPECT_EQ(channelTable[c].linkState, zorv::kLinkClosed);
      EXPECT_EQ(zorv::resultCount, 0);
      return;
    case Outcome::noConfirm:
      EXPECT_EQ(channelTable[c].linkState, zorv::kLinkTcpUp);
      ASSERT_EQ(zorv::resultCount, 1);
      EXPECT_EQ(channelTable[c].resultKind, zorv::kDataAnswer);
      return;
    default:
      break;
  }
  ASSERT_EQ(channelTable[c].linkState, zorv::kLinkConfirmed);
  sendJob(c, kSetupCommunication);
  // Waits for a result or a link state of 0, so a link lost mid-answer ends the wait early.
  pumpUntil([&] { return zorv::resultCount > 0 || channelTable[c].linkState == 0; }, 6000);
  zorv::pumpWait(100);  // let the acks reach the simulator
  // An answered job's payload starts at frameBuf[7], right after the seven-byte header, and the
  // simulator must log one acknowledgement per answer or answer segment and no missing one.
  if (k.outcome == Outcome::answered) {
    ASSERT_EQ(zorv::resultCount, 1);
    EXPECT_EQ(channelTable[c].resultKind, zorv::kDataAnswer);
    if (k.payloadLen != 0) {
      EXPECT_EQ(channelTable[c].payloadLen, k.payloadLen);
    }
    EXPECT_EQ(channelTable[c].frameBuf[7], 0x32);  // S7 protocol id
    EXPECT_EQ(channelTable[c].frameBuf[8], 0x03);  // ack-data
    EXPECT_EQ(countLogged(zorv::sim::Label::missingAnswerAck), 0);
    EXPECT_EQ(countLogged(zorv::sim::Label::answerAck),
              countLogged(zorv::sim::Label::answer) + countLogged(zorv::sim::Label::answerSegment));
  } else {
    EXPECT_EQ(zorv::resultCount, 0);
    if (k.outcome == Outcome::closedMidAnswer) {
      EXPECT_EQ(channelTable[c].linkState, zorv::kLinkClosed);
    }
  }
  EXPECT_TRUE(testsupport::recordedBoxes().empty());
}

// three_piece alone checks a fixed payload length, 573; the lambda names each instance after its
// case so a failure shows which fault produced it.
INSTANTIATE_TEST_SUITE_P(
    Faults, RealLink,
    ::testing::Values(FaultCase{"none", "", Outcome::answered},
                      FaultCase{"split3", "split=3", Outcome::answered},
                      FaultCase{"split_random", "split=random:7", Outcome::answered},
                      FaultCase{"split_gap", "gap=5", Outcome::answered},
                      FaultCase{"garbage", "garbage=5", Outcome::answered},
                      FaultCase{"delay_cc", "delay-cc=500", Outcome::answered},
                      FaultCase{"delay_ack", "delay-ack=300", Outcome::answered},
                      FaultCase{"delay_answer", "delay-answer=300", Outcome::answered},
                      FaultCase{"three_piece", "three-piece", Outcome::answered, 573},
                      FaultCase{"flood", "flood=9100", Outcome::answered},
                      FaultCase{"flood_garbage", "flood-garbage=9100", Outcome::answered},
                      FaultCase{"no_cc", "no-cc", Outcome::noConfirm},
                      FaultCase{"cc_never", "delay-cc=forever", Outcome::noConfirm},
                      FaultCase{"cc_len19", "cc-len=19", Outcome::noConfirm},
                      FaultCase{"cc_len23", "cc-len=23", Outcome::noConfirm},
                      FaultCase{"silent", "silent", Outcome::noConfirm},
                      FaultCase{"refuse", "refuse", Outcome::unreachable},
                      FaultCase{"close_mid_answer", "close-mid-answer", Outcome::closedMidAnswer},
                      FaultCase{"answer_never", "delay-answer=forever", Outcome::noAnswer},
                      FaultCase{"info_mode2", "info-mode=2", Outcome::infoAnswered},
                      FaultCase{"info_never", "delay-info=forever", Outcome::infoTimeout}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linktest
