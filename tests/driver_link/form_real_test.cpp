// The link form on the real clock and the system's own sockets: runs on
// Linux and, built for Windows, under Wine.
#include <gtest/gtest.h>

#include "driver/interface/driver_reset.h"
#include "driver/link/link_form.h"
#include "driver/link/pump_wait.h"
#include "driver/state/channel_table.h"
#include "platform/timer.h"
#include "tests/support/box_recorder.h"

namespace {

using zorv::channelTable;

// Checks the link form on the real clock and the system's sockets instead of the virtual ones: a
// refused loopback connect, out-of-range channel numbers, and the timers set up when the form is
// created. SetUp resets driver state and the channel table before creating the form and publishing
// it as Form2, and TearDown resets the driver again, so each test starts with a fresh form.
// Results are read from channelTable, the form's timer accessors and the box recorder, which keeps
// the text of each box the driver shows.
class FormRealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zorv::resetDriverForTests();
    zorv::resetChannelTable();
    form = zorv::TForm2::create();
    zorv::Form2 = form;
    testsupport::clearBoxes();
  }
  void TearDown() override { zorv::resetDriverForTests(); }

  zorv::TForm2* form = nullptr;
};

TEST_F(FormRealTest, RefusedLoopbackConnectionIsSwallowed) {
  // Nothing listens on this loopback port.
  form->openChannelSocket(4, 258, "127.0.0.1", 1);
  // The refusal arrives on real time at no fixed moment, so the loop pumps in 10 ms steps until
  // the socket is inactive and gives up after 300 steps, about three seconds.
  for (int i = 0; i < 300 && form->channelSocketActive(4); ++i) zorv::pumpWait(10);
  EXPECT_FALSE(form->channelSocketActive(4));
  EXPECT_EQ(channelTable[4].linkState, zorv::kLinkClosed);
  EXPECT_TRUE(testsupport::recordedBoxes().empty());
  const std::uint8_t b[2] = {1, 2};
  form->sendOnChannel(4, b, 2);  // unconnected: nothing, quietly
  EXPECT_TRUE(testsupport::recordedBoxes().empty());
}

TEST_F(FormRealTest, OutOfRangeChannelsShowTheirBox) {
  const std::uint8_t b[1] = {1};
  // Channel 9 and channel -1 are outside the accepted range; each call records one box, in call
  // order, and the double space in the second text is part of the expected string.
  form->openChannelSocket(9, 258, "127.0.0.1", 1);
  form->sendOnChannel(-1, b, 1);
  EXPECT_EQ(testsupport::recordedBoxes(),
            (std::vector<std::string>{"out channel number in open socket phase",
                                      "out channel number in  socket sendbuf phase"}));
}

TEST_F(FormRealTest, PollsAndWatchdogRunSetupAndQueryTimersWait) {
  const std::uint32_t polls[9] = {1, 10, 20, 20, 20, 20, 20, 20, 20};
  for (int c = 0; c < 9; ++c) {
    EXPECT_EQ(plat::timerInterval(form->pollTimer[c]), polls[c]) << c;
    EXPECT_TRUE(plat::timerEnabled(form->pollTimer[c])) << c;
  }
  EXPECT_EQ(plat::timerInterval(form->watchdogTimer), 1000u);
  // Setup and info timers exist after creation but stay disabled.
  for (int c = 0; c < 6; ++c) EXPECT_FALSE(form->setupTimerEnabled(c)) << c;
  EXPECT_FALSE(form->infoTimerEnabled(0));
  EXPECT_FALSE(form->infoTimerEnabled(1));
  // The polls keep running: a confirm placed in a ring is cut by them.
  channelTable[2].linkState = zorv::kLinkTcpUp;
  // Only the first six bytes are set and the other sixteen stay zero; byte 3 gives the length 22,
  // which with the code is what the confirm check looks at.
  const std::uint8_t cc[22] = {3, 0, 0, 22, 0x11, 0xD0};
  form->appendToRing(2, cc, 22);
  // Up to 100 waits of 10 ms, while channel 2's poll timer fires every 20 ms.
  for (int i = 0; i < 100 && channelTable[2].linkState != zorv::kLinkConfirmed; ++i) {
    zorv::pumpWait(10);
  }
  EXPECT_EQ(channelTable[2].linkState, zorv::kLinkConfirmed);
}

}  // namespace
