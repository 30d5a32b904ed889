// One request, one true answer: a half-joined answer dies with its
// connection, a refused send keeps the result that waits, a failed connect
// queues one entry.
#include <cstring>

#include "tests/driver_interface/driver_fixture.h"

namespace zorv::testing {
namespace {

// 03 00 00 F7 02 F1 00: an answer piece with 240 payload bytes.
Bytes answerPiece(std::uint8_t fill) {
  Bytes f = {0x03, 0x00, 0x00, 0xF7, 0x02, 0xF1, 0x00};
  f.insert(f.end(), 240, fill);
  return f;
}

// How the connection of the half answer ends before the next request.
enum class Ending { resetAndConnect, closeAndReopen, watchdog };

struct StaleJoinCase {
  const char* name;
  Ending ending;
  int pieces;  // 1 piece, or 9 pieces that run past the 1996-byte limit
};

class StaleJoin : public DriverTest, public ::testing::WithParamInterface<StaleJoinCase> {
 protected:
  void connect() {
    caller->send(0, receiveRequest(0));
    caller->send(0, connectRequest(0, 2));
    pumpWait(5);
    ASSERT_EQ(channelTable[0].linkState, kLinkConfirmed);
  }
};

TEST_P(StaleJoin, NextAnswerArrivesAloneAndWhole) {
  const StaleJoinCase& k = GetParam();
  Converter& conv = converterAt(2);
  openChannel0();
  connect();
  caller->send(0, sendRequest(0, pattern(10)));
  for (int i = 0; i < k.pieces; ++i) {
    const Bytes piece = answerPiece(0xAA);
    plat::testing::peerSend(conv.lastConn, piece.data(), static_cast<int>(piece.size()));
  }
  pumpWait(100);

  switch (k.ending) {
    case Ending::resetAndConnect:
      caller->send(0, resetRequest(0));
      pumpWait(5);
      connect();
      break;
    case Ending::closeAndReopen:
      scpClose(0);
      ASSERT_EQ(scpOpen(), 0);
      caller->registerFor(0);
      caller->send(0, openRequest());
      pumpWait(5);
      connect();
      break;
    case Ending::watchdog:
      pumpWait(14000);
      ASSERT_EQ(caller->answers.back().size(), 180u);  // the time-out answer
      break;
  }

  caller->answers.clear();
  conv.script = {Bytes(20, 0xBB)};
  caller->send(0, sendRequest(0, pattern(10)));
  pumpWait(100);
  ASSERT_EQ(caller->answers.size(), 2u);  // confirmation, then the answer
  const Bytes& a = caller->answers[1];
  ASSERT_EQ(a.size(), 100u);
  EXPECT_EQ(a[16], 20);
  EXPECT_EQ(a[17], 0);
  EXPECT_EQ(Bytes(a.begin() + 80, a.end()), Bytes(20, 0xBB));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleJoin,
    ::testing::Values(StaleJoinCase{"resetOnePiece", Ending::resetAndConnect, 1},
                      StaleJoinCase{"reopenOnePiece", Ending::closeAndReopen, 1},
                      StaleJoinCase{"watchdogOnePiece", Ending::watchdog, 1},
                      StaleJoinCase{"resetPastLimit", Ending::resetAndConnect, 9},
                      StaleJoinCase{"reopenPastLimit", Ending::closeAndReopen, 9},
                      StaleJoinCase{"watchdogPastLimit", Ending::watchdog, 9}),
    [](const auto& info) { return std::string(info.param.name); });

using AnswerIntegrity = DriverTest;

// A send refused for its size answers with the time-out answer, but only
// after the answer that was already waiting has been handed out.
TEST_F(AnswerIntegrity, RefusedSendKeepsTheWaitingAnswer) {
  Converter& conv = connectChannel0();
  caller->send(0, receiveRequest(0));
  caller->answers.clear();
  caller->notifications = 0;
  const Bytes payload = pattern(20, 4);
  std::memcpy(channelTable[0].frameBuf + 7, payload.data(), payload.size());
  channelTable[0].payloadLen = 20;
  ASSERT_TRUE(announceResult(0, kDataAnswer));  // not fetched yet
  Bytes block = sendRequest(0, pattern(930));
  caller->send(0, block);
  pumpWait(50);
  EXPECT_TRUE(conv.segments.empty());
  ASSERT_EQ(caller->answers.size(), 2u);
  EXPECT_EQ(caller->answers[0].size(), 100u);
  EXPECT_EQ(Bytes(caller->answers[0].begin() + 80, caller->answers[0].end()), payload);
  EXPECT_EQ(caller->answers[1].size(), 180u);
  EXPECT_EQ(caller->notifications, 2);
  EXPECT_EQ(resultCount, 0);
}

// Channels 3 to 5 report a missing confirm from the set-up run; the connect
// request still gets exactly one answer, and the queue stays in step.
TEST_F(AnswerIntegrity, FailedConnectOnChannel3QueuesOneEntry) {
  converterAt(2).confirm = false;
  openChannel0();
  channelTable[3].notifyWnd = static_cast<std::uint32_t>(caller->window());
  channelTable[3].notifyMsg = caller->message();
  caller->answers.clear();
  caller->notifications = 0;
  caller->send(0, connectRequest(3, 2));
  pumpWait(50);
  ASSERT_EQ(caller->answers.size(), 1u);
  EXPECT_EQ(caller->answers[0].size(), 206u);
  EXPECT_EQ(caller->answers[0][14], 3);
  EXPECT_EQ(caller->notifications, 1);
  EXPECT_EQ(resultCount, 0);
  // The next request's answers are its own.
  caller->send(0, resetRequest(3));
  pumpWait(50);
  ASSERT_EQ(caller->answers.size(), 3u);
  EXPECT_EQ(caller->answers[1][14], 7);
  EXPECT_EQ(caller->answers[2][13], 12);
  EXPECT_EQ(resultCount, 0);
}

}  // namespace
}  // namespace zorv::testing
