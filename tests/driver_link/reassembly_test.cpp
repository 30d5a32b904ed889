// Receive stream reassembly: the ring, frame starts, the data and handshake
// handling, and the guards that keep frameBuf and joinBuf safe.
#include <cstring>

#include "tests/driver_link/link_fixture.h"

namespace linktest {
namespace {

using zorv::channelTable;

// Drives the receive side of the link form one cutter step at a time: bytes go into a channel's
// ring through feed or a peer connection, and each ipcut call cuts one frame or steps past
// garbage. The tests follow how a frame start is found, how the link state moves from TCP up to
// confirmed or information received, how a data frame's length picks acknowledgement, drop or
// answer, and how answer segments are joined. They also cover the guards: a pending result
// elsewhere holds cutting back, a full result queue drops an answer whole, a full ring leaves
// bytes in the socket, and an overlong join gives no result.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The seven-byte acknowledgement the driver sends for each answer or answer segment it cuts.
const Bytes kAck(zorv::frames::kAnswerAck, zorv::frames::kAnswerAck + 7);

class ReassemblyTest : public LinkTest {};

TEST_F(ReassemblyTest, TwoFramesInOneReadAreCutByTwoSteps) {
  channelTable[0].linkState = zorv::kLinkConfirmed;
  feed(0, concat({dataFrame(7), dataFrame(20)}));
  // The 7-byte frame is a segment acknowledgement, so the first step only counts it and leaves the
  // 20-byte answer unread.
  form->ipcut(0);
  EXPECT_EQ(channelTable[0].segAcked, 1);
  EXPECT_EQ(zorv::resultCount, 0);
  EXPECT_EQ(unread(0), 20);
  form->ipcut(0);
  EXPECT_EQ(zorv::resultCount, 1);
  // The payload is the frame length less its seven-byte header: 20 - 7 = 13.
  EXPECT_EQ(channelTable[0].payloadLen, 13);
  EXPECT_EQ(unread(0), 0);
}

TEST_F(ReassemblyTest, ConfirmSplitOverTwoReadsIsCutAfterTheSecond) {
  Peer& peer = makePeer();
  connect(0, peer, 258);
  Bytes cc = Peer::cc();
  // The first ten of the confirm's 22 bytes are not a whole frame, so the cutter leaves them in
  // place until the rest arrives.
  Peer::send(peer.conns[0], Bytes(cc.begin(), cc.begin() + 10));
  zorv::pumpWait(10);
  EXPECT_EQ(channelTable[0].linkState, zorv::kLinkTcpUp);
  EXPECT_EQ(unread(0), 10);  // nothing consumed
  Peer::send(peer.conns[0], Bytes(cc.begin() + 10, cc.end()));
  zorv::pumpWait(10);
  EXPECT_EQ(channelTable[0].linkState, zorv::kLinkConfirmed);
  EXPECT_EQ(unread(0), 0);
}

// stepsToConfirm is the number of ipcut calls the channel needs to pass the prefix and cut the
// confirm.
struct StartSearchCase {
  const char* name;
  Bytes prefix;
  int channel;
  int stepsToConfirm;
};

void PrintTo(const StartSearchCase& k, std::ostream* os) {
  *os << k.name;
}

class FrameStartSearch : public LinkTest, public ::testing::WithParamInterface<StartSearchCase> {};

TEST_P(FrameStartSearch, GarbageBeforeAConfirmTakesTheChannelsSteps) {
  const StartSearchCase& k = GetParam();
  channelTable[k.channel].linkState = zorv::kLinkTcpUp;
  feed(k.channel, concat({k.prefix, Peer::cc()}));
  for (int step = 1; step <= k.stepsToConfirm; ++step) {
    EXPECT_EQ(channelTable[k.channel].linkState, zorv::kLinkTcpUp) << "before step " << step;
    // On channel 5 the count is the prefix length plus one, so three garbage bytes take four steps
    // and four take five, while channel 0 passes the prefix and cuts the confirm in one step.
    form->ipcut(k.channel);
  }
  EXPECT_EQ(channelTable[k.channel].linkState, zorv::kLinkConfirmed);
  EXPECT_EQ(unread(k.channel), 0);
}

// A 3 with a length byte below 4 is garbage too, so no channel stalls on it.
INSTANTIATE_TEST_SUITE_P(Cases, FrameStartSearch,
                         ::testing::Values(StartSearchCase{"garbage_ch0", {0, 0, 5}, 0, 1},
                                           StartSearchCase{"garbage_ch5", {0, 0, 5}, 5, 4},
                                           StartSearchCase{"zero_length_ch0", {3, 0, 0, 0}, 0, 1},
                                           StartSearchCase{"zero_length_ch5", {3, 0, 0, 0}, 5, 5},
                                           StartSearchCase{
                                               "length_three_ch3", {3, 0, 0, 3, 3, 0, 0, 2}, 3, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unread counts and head positions in the full-ring test fit a ring of 8889 slots, so from 8887
// the 22-byte confirm fills 8887, 8888 and then 0 to 19, leaving both indices at 20 once it is
// cut.
TEST_F(ReassemblyTest, FrameStraddlingTheRingEndIsCut) {
  channelTable[2].rxHead = channelTable[2].rxTail = 8887;
  channelTable[2].linkState = zorv::kLinkTcpUp;
  feed(2, Peer::cc());
  form->ipcut(2);
  EXPECT_EQ(channelTable[2].linkState, zorv::kLinkConfirmed);
  EXPECT_EQ(channelTable[2].rxTail, 20);
  EXPECT_EQ(channelTable[2].rxHead, 20);
}

// Expected effect of one data frame of the given length: segment acknowledgements counted, whether
// the peer gets kAck, payload length and results queued.
struct DataCase {
  int length;
  int segAcked;
  bool acked;
  int payloadLen;
  int results;
};

void PrintTo(const DataCase& k, std::ostream* os) {
  *os << "L" << k.length;
}

class DataPhase : public LinkTest, public ::testing::WithParamInterface<DataCase> {};

TEST_P(DataPhase, FrameLengthDecidesItsMeaning) {
  const DataCase& k = GetParam();
  Peer& peer = makePeer();
  connect(0, peer, 258);
  channelTable[0].linkState = zorv::kLinkConfirmed;
  channelTable[0].segAcked = 0;
  // answerCount starts at 4 so the check below shows it rises only when a result is queued.
  zorv::answerCount[0] = 4;
  feed(0, dataFrame(k.length));
  form->ipcut(0);
  zorv::pumpWait(5);
  EXPECT_EQ(channelTable[0].segAcked, k.segAcked);
  EXPECT_EQ(peer.all(), k.acked ? kAck : Bytes{});
  EXPECT_EQ(channelTable[0].payloadLen, k.payloadLen);
  EXPECT_EQ(zorv::resultCount, k.results);
  // posted counts notify messages to the fixture's window, one per queued result.
  EXPECT_EQ(posted, k.results);
  EXPECT_EQ(zorv::answerCount[0], 4 + k.results);
  EXPECT_EQ(channelTable[0].resultKind, k.results ? zorv::kDataAnswer : zorv::kNoResult);
  EXPECT_EQ(unread(0), 0);
}

// 7 counts a segment acknowledgement, 12 is dropped without effect, and 20 is a 13-byte answer
// that is acknowledged to the peer.
INSTANTIATE_TEST_SUITE_P(Lengths, DataPhase,
                         ::testing::Values(DataCase{7, 1, false, 0, 0},
                                           DataCase{12, 0, false, 0, 0},
                                           DataCase{20, 0, true, 13, 1}),
                         [](const auto& info) { return "L" + std::to_string(info.param.length); });

// An answer that finds no place in the queue is dropped whole: no half
// result blocks the cutters, and no receive wait takes it for an answer.
TEST_F(ReassemblyTest, AnswerDroppedOnAFullQueueIsNotCounted) {
  Peer& peer = makePeer();
  connect(0, peer, 258);
  channelTable[0].linkState = zorv::kLinkConfirmed;
  zorv::answerCount[0] = 0;
  // Every one of the kQueueSlots entries is taken, here by channel 8, so the answer finds no slot.
  for (int i = 0; i < zorv::kQueueSlots; ++i) zorv::resultQueue[i] = 8;
  zorv::resultCount = zorv::kQueueSlots;
  feed(0, dataFrame(20));
  form->ipcut(0);
  // Only droppedResults moves: no payload, result kind, answer count or notification is left
  // behind.
  EXPECT_EQ(zorv::droppedResults, 1);
  EXPECT_EQ(zorv::answerCount[0], 0);
  EXPECT_EQ(channelTable[0].payloadLen, 0);
  EXPECT_EQ(channelTable[0].resultKind, zorv::kNoResult);
  EXPECT_EQ(posted, 0);
}

TEST_F(ReassemblyTest, AnswerInThreePiecesIsJoinedIntoOneResult) {
  Peer& peer = makePeer();
  connect(1, peer, 258);
  channelTable[1].linkState = zorv::kLinkConfirmed;
  // Each 247-byte segment carries 240 payload bytes and the final 100-byte frame 93, so the joined
  // payload is 240 + 240 + 93 = 573.
  Bytes a = dataFrame(247, zorv::frames::kCotpAnswerSegment, 1);
  Bytes b = dataFrame(247, zorv::frames::kCotpAnswerSegment, 2);
  Bytes c = dataFrame(100, zorv::frames::kCotpDt, 3);
  Peer::send(peer.conns[0], concat({a, b, c}));
  zorv::pumpWait(200);
  ASSERT_EQ(zorv::resultCount, 1);
  EXPECT_EQ(zorv::resultQueue[0], 1);
  EXPECT_EQ(posted, 1);
  // Each of the three pieces is acknowledged, while only one result is queued.
  EXPECT_EQ(peer.all(), concat({kAck, kAck, kAck}));
  ASSERT_EQ(channelTable[1].payloadLen, 573);
  const std::uint8_t* f = channelTable[1].frameBuf;
  // The joined result is stored behind seven zero header bytes.
  EXPECT_EQ(Bytes(f, f + 7), Bytes(7, 0));
  EXPECT_EQ(Bytes(f + 7, f + 7 + 573),
            concat({Bytes(a.begin() + 7, a.end()), Bytes(b.begin() + 7, b.end()),
                    Bytes(c.begin() + 7, c.end())}));
  // After the join, joinActive is 0 and joinLen is back to 7, ready for the next join.
  EXPECT_EQ(channelTable[1].joinActive, 0);
  EXPECT_EQ(channelTable[1].joinLen, 7);
}

TEST_F(ReassemblyTest, PendingResultOnChannel3HoldsChannel0Back) {
  channelTable[0].linkState = zorv::kLinkConfirmed;
  // A result waiting on channel 3 holds channel 0's cutting back.
  channelTable[3].resultKind = zorv::kDataAnswer;
  channelTable[3].payloadLen = 5;
  feed(0, dataFrame(20));
  // idleCount is set to 9 to show the guarded step returns before touching it; the step that cuts
  // resets it to 0.
  zorv::idleCount[0] = 9;
  form->ipcut(0);
  EXPECT_EQ(unread(0), 20);
  EXPECT_EQ(zorv::idleCount[0], 9);  // the guard comes first
  // The caller collects channel 3's answer.
  channelTable[3].resultKind = zorv::kNoResult;
  channelTable[3].payloadLen = 0;
  form->ipcut(0);
  EXPECT_EQ(unread(0), 0);
  EXPECT_EQ(channelTable[0].payloadLen, 13);
  EXPECT_EQ(zorv::idleCount[0], 0);
}

TEST_F(ReassemblyTest, ConfirmOfAnotherLengthIsNotAccepted) {
  for (int len : {19, 23}) {
    channelTable[4].linkState = zorv::kLinkTcpUp;
    // A confirm of 19 or 23 bytes is consumed from the ring but leaves the link at TCP up.
    feed(4, Peer::cc(len));
    form->ipcut(4);
    EXPECT_EQ(channelTable[4].linkState, zorv::kLinkTcpUp) << len;
    EXPECT_EQ(unread(4), 0) << len;
  }
}

TEST_F(ReassemblyTest, InformationAnswerStoresModeAndStationTable) {
  for (std::uint8_t mode : {1, 2}) {
    channelTable[6].linkState = zorv::kLinkTcpUp;
    // infoFlag starts at 7 so both outcomes overwrite it: mode 1 gives 1, any other mode 0.
    channelTable[6].infoFlag = 7;
    Bytes f = infoAnswerFrame(mode);
    feed(6, f);
    form->ipcut(6);
    EXPECT_EQ(channelTable[6].linkState, zorv::kLinkInfoReceived);
    EXPECT_EQ(channelTable[6].infoFlag, mode == 1 ? 1 : 0);
    // The 127 bytes from offset 23 to the end of the 150-byte answer are copied into infoData.
    EXPECT_EQ(Bytes(channelTable[6].infoData, channelTable[6].infoData + 127),
              Bytes(f.begin() + 23, f.end()));
  }
}

TEST_F(ReassemblyTest, FullRingLeavesBytesInTheSocketUntilThereIsRoom) {
  Peer& peer = makePeer();
  connect(8, peer, 258);
  // 8880 unread bytes; a result on channel 3 keeps the cutter away.
  channelTable[3].resultKind = zorv::kDataAnswer;
  channelTable[8].rxTail = 0;
  // With 8880 unread in a ring of 8889 slots and one slot kept free, only 8 of the 100 sent bytes
  // fit: head reaches 8888 and unread 8888.
  channelTable[8].rxHead = 8880;
  std::memset(channelTable[8].rxRing, 0xEE, zorv::kRingSize);
  Peer::send(peer.conns[0], Bytes(100, 0x11));
  zorv::pumpWait(50);
  EXPECT_EQ(unread(8), 8888);
  EXPECT_EQ(channelTable[8].rxHead, 8888);
  EXPECT_EQ(channelTable[8].rxRing[0], 0xEE);  // the oldest unread byte survives
  EXPECT_EQ(channelTable[8].rxRing[8887], 0x11);
  // Once read, the rest arrives with the next poll.
  channelTable[8].rxTail = 8888;
  zorv::pumpWait(50);
  // The remaining 92 bytes start at index 8888 and wrap to 0 through 90, so head ends at 91.
  EXPECT_EQ(unread(8), 92);
  EXPECT_EQ(channelTable[8].rxHead, 91);
}

TEST_F(ReassemblyTest, OverlongJoinIsAcknowledgedToItsEndButGivesNoResult) {
  Peer& peer = makePeer();
  connect(0, peer, 258);
  channelTable[0].linkState = zorv::kLinkConfirmed;
  // Nine segments are 2160 payload bytes, more than joinBuf takes.
  for (int i = 0; i < 9; ++i) {
    // Every segment adds 240 payload bytes, yet joinLen never passes 7 + kMaxJoined, even once the
    // ninth takes the payload over the limit.
    feed(0, dataFrame(247, zorv::frames::kCotpAnswerSegment, static_cast<std::uint8_t>(i)));
    form->ipcut(0);
    EXPECT_LE(channelTable[0].joinLen, 7 + zorv::kMaxJoined);
  }
  // After the overflow joinActive is 2; the final frame ends the join without a result and resets
  // joinLen to 7.
  EXPECT_EQ(channelTable[0].joinActive, 2);
  feed(0, dataFrame(20));
  form->ipcut(0);
  EXPECT_EQ(zorv::resultCount, 0);
  EXPECT_EQ(channelTable[0].joinActive, 0);
  EXPECT_EQ(channelTable[0].joinLen, 7);
  EXPECT_EQ(channelTable[0].payloadLen, 0);
  // The next answer is whole again.
  feed(0, dataFrame(30));
  form->ipcut(0);
  zorv::pumpWait(5);
  EXPECT_EQ(zorv::resultCount, 1);
  EXPECT_EQ(channelTable[0].payloadLen, 23);
  Bytes acks;
  // Eleven acknowledgements: nine segments, the final frame of the overlong join and the 30-byte
  // answer.
  for (int i = 0; i < 11; ++i) acks.insert(acks.end(), kAck.begin(), kAck.end());
  EXPECT_EQ(peer.all(), acks);
}

TEST_F(ReassemblyTest, JoinOfExactlyTheLimitIsKept) {
  channelTable[0].linkState = zorv::kLinkConfirmed;
  for (int i = 0; i < 8; ++i) {  // 1920 bytes
    feed(0, dataFrame(247, zorv::frames::kCotpAnswerSegment, static_cast<std::uint8_t>(i)));
    form->ipcut(0);
  }
  feed(0, dataFrame(7 + 76));  // 1996
  form->ipcut(0);
  EXPECT_EQ(zorv::resultCount, 1);
  // A payload of exactly kMaxJoined still yields a result, so the limit is inclusive.
  EXPECT_EQ(channelTable[0].payloadLen, zorv::kMaxJoined);
}

TEST_F(ReassemblyTest, ShortFinalPieceCompletesAJoin) {
  Peer& peer = makePeer();
  connect(0, peer, 258);
  channelTable[0].linkState = zorv::kLinkConfirmed;
  Bytes a = dataFrame(247, zorv::frames::kCotpAnswerSegment, 9);
  // A 12-byte frame on its own would be dropped, as the data-phase cases show, but as the final
  // piece of a join it adds its 5 payload bytes: 240 + 5 = 245.
  Bytes b = dataFrame(12, zorv::frames::kCotpDt, 4);
  feed(0, concat({a, b}));
  form->ipcut(0);
  form->ipcut(0);
  zorv::pumpWait(5);
  ASSERT_EQ(zorv::resultCount, 1);
  ASSERT_EQ(channelTable[0].payloadLen, 245);
  const std::uint8_t* f = channelTable[0].frameBuf + 7;
  EXPECT_EQ(Bytes(f, f + 245),
            concat({Bytes(a.begin() + 7, a.end()), Bytes(b.begin() + 7, b.end())}));
  EXPECT_EQ(peer.all(), concat({kAck, kAck}));
}

TEST_F(ReassemblyTest, ManagementChannelKeepsItsWaitingAnswer) {
  channelTable[7].linkState = zorv::kLinkConfirmed;
  feed(7, dataFrame(20, zorv::frames::kCotpDt, 1));
  form->ipcut(7);
  ASSERT_EQ(channelTable[7].payloadLen, 13);
  Bytes first(channelTable[7].frameBuf, channelTable[7].frameBuf + 20);
  feed(7, dataFrame(30, zorv::frames::kCotpDt, 2));
  form->ipcut(7);
  // Channel 7's answer stays in frameBuf until collected: the second frame is left unread and the
  // first frame's bytes are unchanged.
  EXPECT_EQ(unread(7), 30);
  EXPECT_EQ(Bytes(channelTable[7].frameBuf, channelTable[7].frameBuf + 20), first);
  // Collected: the next answer is cut.
  channelTable[7].resultKind = zorv::kNoResult;
  channelTable[7].payloadLen = 0;
  form->ipcut(7);
  // The held 30-byte frame is cut now: 30 - 7 = 23.
  EXPECT_EQ(channelTable[7].payloadLen, 23);
}

TEST_F(ReassemblyTest, FramesOutsideHandshakeAndDataPhaseAreConsumedWithoutEffect) {
  // In the closed and information-received states both frames are consumed over two steps without
  // changing the state or queuing a result.
  for (int state : {zorv::kLinkClosed, zorv::kLinkInfoReceived}) {
    channelTable[0].linkState = state;
    feed(0, concat({dataFrame(20), Peer::cc()}));
    form->ipcut(0);
    form->ipcut(0);
    EXPECT_EQ(unread(0), 0);
    EXPECT_EQ(channelTable[0].linkState, state);
    EXPECT_EQ(zorv::resultCount, 0);
  }
}

}  // namespace
}  // namespace linktest
