// Cutting at once: bytes held back by the cutting guard, and a further frame
// behind the one a step cut, are cut when the guard opens, not at the next
// poll tick.
#include "driver/interface/entry_points.h"
#include "driver/link/channel_traits.h"
#include "tests/driver_link/link_fixture.h"

namespace linktest {
namespace {

using zorv::channelTable;

const Bytes kAck(zorv::frames::kAnswerAck, zorv::frames::kAnswerAck + 7);

class CutTrigger : public LinkTest {};

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Channel 2 polls every 20 ms; a segment acknowledgement and an answer wait
// behind an unfetched answer of channel 3. The moment the caller fetches it,
// both frames are cut, one step each, within the same dispatch.
TEST_F(CutTrigger, HeldFramesGoWhenTheResultIsFetched) {
  Peer& peer = makePeer();
  connect(2, peer, 258);
  channelTable[2].linkState = zorv::kLinkConfirmed;
  channelTable[3].payloadLen = 5;
  zorv::announceResult(3, zorv::kDataAnswer);
  Peer::send(peer.conns[0], concat(dataFrame(7), dataFrame(20)));
  zorv::pumpWait(7);  // not a multiple of the poll interval
  EXPECT_EQ(unread(2), 27);
  EXPECT_TRUE(peer.received.empty());

  const std::uint32_t fetched = plat::tickCount();
  std::uint8_t buffer[200];
  std::uint16_t length = 0;
  zorv::scpReceive(0, 0, &length, sizeof buffer, buffer);
  EXPECT_EQ(length, 80 + 5);
  zorv::pumpMessagesOnce();
  EXPECT_EQ(unread(2), 0);
  EXPECT_EQ(channelTable[2].segAcked, 1);
  ASSERT_EQ(peer.received.size(), 1u);
  EXPECT_EQ(peer.received[0].bytes, kAck);
  EXPECT_EQ(peer.received[0].at, fetched);
  // The answer is queued once channel 2's pause after its acknowledgement
  // is over.
  EXPECT_EQ(plat::tickCount(), fetched + zorv::kAnswerAckPauseMs);
  EXPECT_EQ(zorv::answerCount[2], 1);
}

// The guard still holds: while a result waits, nothing is cut, and no
// message is posted again and again.
TEST_F(CutTrigger, ClosedGuardPostsNothing) {
  channelTable[0].linkState = zorv::kLinkConfirmed;
  channelTable[5].resultKind = zorv::kConnected;
  feed(0, dataFrame(20));
  form->ipcut(0);
  zorv::cutHeldFramesSoon();
  EXPECT_FALSE(form->cutPosted);
  zorv::pumpWait(30);
  EXPECT_EQ(unread(0), 20);
  channelTable[5].resultKind = zorv::kNoResult;
  zorv::cutHeldFramesSoon();
  EXPECT_TRUE(form->cutPosted);
  zorv::pumpMessagesOnce();
  EXPECT_EQ(unread(0), 0);
  EXPECT_EQ(zorv::answerCount[0], 1);
}

}  // namespace
}  // namespace linktest
