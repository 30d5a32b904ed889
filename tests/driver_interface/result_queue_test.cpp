/*
 * Tests the driver's shared channel table and result queue through their globals: pushResult and
 * popResult form a fixed-size first-in first-out queue of channel numbers with a drop counter,
 * announceResult sets a channel's result kind and queues the channel, bindRecord ties a record to
 * a handle, and resetChannelTable sets start values. The fixture resets the driver before and
 * after each test, so every test begins with an empty queue and table.
 */
#include <gtest/gtest.h>

#include "driver/interface/driver_reset.h"
#include "driver/state/channel_table.h"

namespace zorv {
namespace {

class ResultQueue : public ::testing::Test {
 protected:
  void SetUp() override { resetDriverForTests(); }
  void TearDown() override { resetDriverForTests(); }
};

TEST_F(ResultQueue, PopsInPushOrder) {
  // Repeated channel numbers each keep an entry of their own, and the count returns to 0 after the
  // last pop.
  pushResult(3);
  pushResult(5);
  pushResult(3);
  EXPECT_EQ(popResult(), 3);
  EXPECT_EQ(popResult(), 5);
  EXPECT_EQ(popResult(), 3);
  EXPECT_EQ(resultCount, 0);
}

TEST_F(ResultQueue, PopOnEmptyYieldsNoChannel) {
  pushResult(4);
  EXPECT_EQ(popResult(), 4);
  EXPECT_EQ(resultCount, 0);
  // A pop on the empty queue returns kNoChannel and leaves the count at 0 rather than going below
  // it.
  EXPECT_EQ(popResult(), kNoChannel);
  EXPECT_EQ(resultCount, 0);
}

TEST_F(ResultQueue, FullQueueDropsTheNewestAndCountsIt) {
  for (int i = 0; i < kQueueSlots; ++i) ASSERT_TRUE(pushResult(i % kChannels));
  // The extra push fails and only bumps droppedResults; the last slot keeps (kQueueSlots - 1) %
  // kChannels and the pops still give the pushed order.
  EXPECT_FALSE(pushResult(7));
  EXPECT_EQ(resultCount, kQueueSlots);
  EXPECT_EQ(droppedResults, 1);
  EXPECT_EQ(resultQueue[kQueueSlots - 1], (kQueueSlots - 1) % kChannels);
  for (int i = 0; i < kQueueSlots; ++i) ASSERT_EQ(popResult(), i % kChannels);
  EXPECT_EQ(popResult(), kNoChannel);
}

TEST_F(ResultQueue, AnnounceOnFullQueueLeavesNoHalfResult) {
  // The queue is forced full; the failed announce also clears the 300-byte payload length and
  // keeps the kind at kNoResult, so no half-set result is left.
  resultCount = kQueueSlots;
  channelTable[2].payloadLen = 300;
  EXPECT_FALSE(announceResult(2, kDataAnswer));
  EXPECT_EQ(channelTable[2].resultKind, kNoResult);
  EXPECT_EQ(channelTable[2].payloadLen, 0);
  EXPECT_EQ(resultCount, kQueueSlots);
}

// A queue entry of a channel whose result was released (closed) is no
// announced result: the half answer is cleared, or it would hold every
// frame cutter back for good.
TEST_F(ResultQueue, StaleEntryOfAReleasedRecordKeepsNothing) {
  while (resultCount < kQueueSlots) resultQueue[resultCount++] = 2;
  channelTable[2].resultKind = kNoResult;
  channelTable[2].payloadLen = 40;  // as the cutter leaves it before announcing
  // Every slot holds channel 2 while its kind is already kNoResult; the announce fails and the 40
  // bytes left behind are cleared.
  EXPECT_FALSE(announceResult(2, kDataAnswer));
  EXPECT_EQ(channelTable[2].payloadLen, 0);
  EXPECT_EQ(channelTable[2].resultKind, kNoResult);
}

TEST_F(ResultQueue, TwoResultsOnOneChannelShareItsKind) {
  // The later producer's kind is what both entries find.
  ASSERT_TRUE(announceResult(1, kSent));
  ASSERT_TRUE(announceResult(1, kDataAnswer));
  // Both announces queue an entry, but the kind is stored once per channel, so kDataAnswer
  // overwrites kSent.
  EXPECT_EQ(resultCount, 2);
  EXPECT_EQ(channelTable[1].resultKind, kDataAnswer);
  EXPECT_EQ(popResult(), 1);
  EXPECT_EQ(popResult(), 1);
}

TEST_F(ResultQueue, AnnounceOutsideTheTableDoesNothing) {
  // Channels 9 and -1 are outside the table: both announces fail and nothing is queued.
  EXPECT_FALSE(announceResult(9, kOpened));
  EXPECT_FALSE(announceResult(-1, kOpened));
  EXPECT_EQ(resultCount, 0);
}

TEST_F(ResultQueue, BindTakesTheHandlesWindowAtThatMoment) {
  resetChannelTable();
  handleTable[1] = HandleEntry{1, 0x1234, 0x567};
  channelTable[1].linkState = kLinkConfirmed;
  channelTable[1].joinActive = 1;  // a half-joined answer of the record's last use
  channelTable[1].joinLen = 300;
  // The bind copies handle 1's window and message as they are now, drops the leftover join, sets
  // joinLen back to its start value 7 and the link to closed, and returns 1. Handle 2 was never
  // set up here, so its bind returns -1 and record 2 stays unowned.
  EXPECT_EQ(bindRecord(1), 1);
  EXPECT_EQ(channelTable[1].joinActive, 0);
  EXPECT_EQ(channelTable[1].joinLen, 7);
  EXPECT_EQ(channelTable[1].notifyWnd, 0x1234u);
  EXPECT_EQ(channelTable[1].notifyMsg, 0x567u);
  EXPECT_EQ(channelTable[1].ownerHandle, 1);
  EXPECT_EQ(channelTable[1].inUse, 1);
  EXPECT_EQ(channelTable[1].linkState, kLinkClosed);
  EXPECT_EQ(bindRecord(2), -1);
  EXPECT_EQ(channelTable[2].ownerHandle, kNoOwner);
}

TEST_F(ResultQueue, TableResetKeepsBuffersAndSetsStartValues) {
  channelTable[4].lastBlock[0] = 0x42;
  channelTable[4].segAcked = 1;
  // The reset writes start values (station 2, joinLen 7, no owner) but leaves lastBlock and
  // segAcked as they were.
  resetChannelTable();
  EXPECT_EQ(channelTable[4].lastBlock[0], 0x42);
  EXPECT_EQ(channelTable[4].segAcked, 1);
  EXPECT_EQ(channelTable[4].station, 2);
  EXPECT_EQ(channelTable[4].joinLen, 7);
  EXPECT_EQ(channelTable[4].ownerHandle, kNoOwner);
}

}  // namespace
}  // namespace zorv
