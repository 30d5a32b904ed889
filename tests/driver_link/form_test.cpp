// The link form's sockets: events, out-of-range channels, sending.
#include "tests/driver_link/link_fixture.h"

namespace linktest {
namespace {

using zorv::channelTable;

// Exercises the link form's channel sockets on the virtual network and clock supplied by LinkTest:
// channel numbers out of range, a refused connect, closing from either end, and sending before and
// after a connect. The last test reads the interval and enabled flag of every poll, watchdog,
// setup and info timer straight from the form.
class FormTest : public LinkTest {};

TEST_F(FormTest, OutOfRangeChannelsShowTheirBoxAndTouchNothing) {
  const std::uint8_t b[1] = {1};
  // Both 9 and -1 are rejected before any connect is tried, which is why the virtual network
  // counts no attempts at the end.
  form->openChannelSocket(9, 258, kConverter, 1);
  form->openChannelSocket(-1, 258, kConverter, 1);
  form->sendOnChannel(9, b, 1);
  // Closing channel 9 and asking whether it is active show no box; only the two opens and the send
  // record one each.
  form->closeChannelSocket(9);
  EXPECT_FALSE(form->channelSocketActive(9));
  EXPECT_EQ(testsupport::recordedBoxes(),
            (std::vector<std::string>{"out channel number in open socket phase",
                                      "out channel number in open socket phase",
                                      "out channel number in  socket sendbuf phase"}));
  EXPECT_EQ(plat::testing::connectAttempts(), 0);
}

TEST_F(FormTest, RefusedConnectionIsSwallowed) {
  form->openChannelSocket(4, 258, kConverter, 1);
  // No peer listens on kConverter port 258 in this test, so the virtual connect is refused within
  // the 20 ms wait.
  zorv::pumpWait(20);
  EXPECT_EQ(channelTable[4].linkState, zorv::kLinkClosed);
  EXPECT_FALSE(form->channelSocketActive(4));
  EXPECT_TRUE(testsupport::recordedBoxes().empty());
}

TEST_F(FormTest, PeerCloseAndOwnCloseBothEndTheLink) {
  Peer& peer = makePeer();
  connect(3, peer, 258);
  plat::testing::peerClose(peer.conns[0]);
  zorv::pumpWait(20);
  EXPECT_EQ(channelTable[3].linkState, zorv::kLinkClosed);

  Peer& other = makePeer();
  connect(5, other, 259);
  form->closeChannelSocket(5);
  EXPECT_EQ(channelTable[5].linkState, zorv::kLinkClosed);  // before it returns
  EXPECT_FALSE(form->channelSocketActive(5));
}

TEST_F(FormTest, SendingOnAnUnconnectedSocketSendsNothingQuietly) {
  const std::uint8_t b[3] = {1, 2, 3};
  // Channel 2 has no socket yet, so the send is dropped without a box; after the connect the same
  // three bytes reach the peer.
  form->sendOnChannel(2, b, 3);
  EXPECT_TRUE(testsupport::recordedBoxes().empty());
  Peer& peer = makePeer();
  connect(2, peer, 258);
  form->sendOnChannel(2, b, 3);
  zorv::pumpWait(5);
  EXPECT_EQ(peer.all(), (Bytes{1, 2, 3}));
}

TEST_F(FormTest, TimersAreCreatedWithTheirIntervalsAndFlags) {
  const std::uint32_t polls[9] = {1, 10, 20, 20, 20, 20, 20, 20, 20};
  for (int c = 0; c < 9; ++c) {
    EXPECT_EQ(plat::timerInterval(form->pollTimer[c]), polls[c]) << c;
    EXPECT_TRUE(plat::timerEnabled(form->pollTimer[c])) << c;
  }
  EXPECT_EQ(plat::timerInterval(form->watchdogTimer), 1000u);
  EXPECT_TRUE(plat::timerEnabled(form->watchdogTimer));
  // Setup timers run at 10 ms for channels 0 and 1 and 20 ms for channels 2 to 5, and all start
  // disabled.
  const std::uint32_t setups[6] = {10, 10, 20, 20, 20, 20};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(plat::timerInterval(form->setupTimer[c]), setups[c]) << c;
    EXPECT_FALSE(plat::timerEnabled(form->setupTimer[c])) << c;
  }
  for (int h = 0; h < 2; ++h) {
    // Both info timers tick every 1 ms and start disabled.
    EXPECT_EQ(plat::timerInterval(form->infoTimer[h]), 1u);
    EXPECT_FALSE(plat::timerEnabled(form->infoTimer[h]));
  }
}

}  // namespace
}  // namespace linktest
