/*
 * Tests how the driver dispatches request blocks sent through the fixture's caller window, and
 * checks what reaches a converter, the channel records and the result queue. Most tests open
 * handle 0, connect channel 0 to a Converter, send one request, then call pumpWait so queued
 * answers are fetched into caller->answers. Parameterized suites cover cutting sends into
 * segments, connects that fail, requests naming no record, send blocks whose lengths disagree, and
 * the counted-job mark. The plain tests set or read channelTable, resultCount, answerCount and
 * receiving directly to stage driver state, such as a fetch still in progress or a result nobody
 * fetches.
 */
#include <cstring>

#include "tests/driver_interface/driver_fixture.h"

namespace zorv::testing {
namespace {

using Dispatch = DriverTest;

// Each segment on the wire is its data bytes plus a 7-byte header, so 240 data bytes travel as
// 247.
struct SegmentCase {
  int dataLen;
  std::vector<int> sizes;  // data bytes per segment; all but the last with 0x81
};

class SendSegments : public DriverTest, public ::testing::WithParamInterface<SegmentCase> {};

TEST_P(SendSegments, CutsDataIntoSegmentsAndConfirms) {
  const SegmentCase& k = GetParam();
  // The returned Converter records every segment it receives, which is what the assertions
  // inspect.
  Converter& conv = connectChannel0();
  const Bytes data = pattern(k.dataLen, 3);
  caller->send(0, sendRequest(0, data));
  pumpWait(500);

  ASSERT_EQ(conv.segments.size(), k.sizes.size());
  Bytes carried;
  for (std::size_t i = 0; i < k.sizes.size(); ++i) {
    const Bytes& s = conv.segments[i];
    ASSERT_EQ(s.size(), static_cast<std::size_t>(k.sizes[i] + 7));
    const bool last = i + 1 == k.sizes.size();
    // Byte 3 carries the whole segment length and the last byte is 0x80 only on the final segment;
    // 600 data bytes give 0x81, 0x81, 0x80 with lengths 247, 247, 127.
    const Bytes header = {3,
                          0,
                          0,
                          static_cast<std::uint8_t>(k.sizes[i] + 7),
                          2,
                          0xF0,
                          static_cast<std::uint8_t>(last ? 0x80 : 0x81)};
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 7), header) << "segment " << i;
    carried.insert(carried.end(), s.begin() + 7, s.end());
  }
  EXPECT_EQ(carried, data);
  // The confirmation: header of the request, low byte of the length only.
  ASSERT_GE(caller->answers.size(), 3u);
  const Bytes& confirmation = caller->answers.back();
  // Only the low length byte counts: 300 gives 80 + 44, 480 gives 80 + 224, 600 gives 80 + 88.
  EXPECT_EQ(confirmation.size(), static_cast<std::size_t>(80 + k.dataLen % 256));
  EXPECT_EQ(confirmation[14], 1);
}

// A 0-byte send still produces one empty segment, and 241 bytes need a second segment, so at most
// 240 data bytes fit in one.
INSTANTIATE_TEST_SUITE_P(DataLengths, SendSegments,
                         ::testing::Values(SegmentCase{0, {0}}, SegmentCase{240, {240}},
                                           SegmentCase{241, {240, 1}}, SegmentCase{480, {240, 240}},
                                           SegmentCase{600, {240, 240, 120}}));

// 300 = 1 * 256 + 44, so bytes 16/17 read 44, 1 and the confirmation carries just the first 44
// data bytes after the 80-byte header.
TEST_F(Dispatch, SendConfirmationFor300BytesEchoes44) {
  connectChannel0();
  const Bytes data = pattern(300, 9);
  const Bytes request = sendRequest(0, data);
  caller->send(0, request);
  pumpWait(500);
  const Bytes& a = caller->answers.back();
  ASSERT_EQ(a.size(), 124u);
  EXPECT_EQ(a[14], 1);
  EXPECT_EQ(a[16], 44);
  EXPECT_EQ(a[17], 1);
  EXPECT_EQ(Bytes(a.begin() + 80, a.end()), Bytes(data.begin(), data.begin() + 44));
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 14), Bytes(request.begin(), request.begin() + 14));
}

TEST_F(Dispatch, RoadOfOneRequestEndsInTheDataAnswer) {
  Converter& conv = connectChannel0();
  const Bytes s7answer = pattern(22, 40);
  // The scripted block is what the converter returns after receiving a segment.
  conv.script.push_back(s7answer);
  const Bytes recv = receiveRequest(0);
  caller->send(0, recv);
  caller->send(0, sendRequest(0, pattern(25, 1)));
  pumpWait(500);
  // open, connect, send confirmation, data answer
  ASSERT_EQ(caller->answers.size(), 4u);
  const Bytes& a = caller->answers[3];
  ASSERT_EQ(a.size(), 80u + 22u);
  Bytes header(recv.begin(), recv.end());
  // The data answer reuses the stored receive request with response 3 and the payload length 22, 0
  // in bytes 16/17.
  header[14] = 3;
  header[16] = 22;
  header[17] = 0;
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 80), header);
  EXPECT_EQ(Bytes(a.begin() + 80, a.end()), s7answer);
  EXPECT_EQ(channelTable[0].recvBlock[19], 240);
}

// On an already confirmed channel no network round trip happens: the result is queued inside the
// send call itself, with no time elapsing, and the next pump fetches it.
TEST_F(Dispatch, ConnectOnConfirmedChannelAnswersAtOnce) {
  connectChannel0();
  const std::size_t before = caller->answers.size();
  const std::uint32_t start = plat::tickCount();
  caller->send(0, connectRequest(0, 2));
  EXPECT_EQ(elapsedSince(start), 0u);
  EXPECT_EQ(resultCount, 1);
  EXPECT_EQ(channelTable[0].resultKind, kConnected);
  pumpWait(1);
  ASSERT_EQ(caller->answers.size(), before + 1);
  EXPECT_EQ(caller->answers.back().size(), 206u);
  EXPECT_EQ(caller->answers.back()[14], 1);
}

struct ConnectFailCase {
  const char* name;
  int channel;
  // False leaves the station's port unanswered, so the TCP connect itself fails.
  bool listen;   // a converter accepts TCP on the station's port
  bool confirm;  // and answers the CR
};

class ConnectFails : public DriverTest, public ::testing::WithParamInterface<ConnectFailCase> {};

// The set-up gives up; the connect request must still end, with response
// code 3 instead of 1.
TEST_P(ConnectFails, EndsWithAFailureAnswer) {
  const ConnectFailCase& k = GetParam();
  // With confirm false the converter accepts TCP but never answers the CR.
  if (k.listen) converterAt(2).confirm = k.confirm;
  ASSERT_EQ(scpOpen(), 0);
  caller->registerFor(0);
  caller->send(0, openRequest());
  pumpWait(5);
  // As if the channel's record were bound to this caller.
  channelTable[k.channel].notifyWnd = static_cast<std::uint32_t>(caller->window());
  channelTable[k.channel].notifyMsg = caller->message();
  const std::uint32_t start = plat::tickCount();
  caller->send(0, connectRequest(static_cast<std::uint8_t>(k.channel), 2));
  // Even a failing set-up must return within 10000 ticks.
  EXPECT_LT(elapsedSince(start), 10000u);
  pumpWait(5);
  ASSERT_FALSE(caller->answers.empty());
  const Bytes& a = caller->answers.back();
  ASSERT_EQ(a.size(), 206u);
  EXPECT_EQ(a[14], 3);
  EXPECT_NE(channelTable[k.channel].linkState, kLinkConfirmed);
}

// Channel 0 has no listener at all; channels 1 and 3 get a listener that never confirms; channel 6
// fails although the converter confirms.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectFails,
                         ::testing::Values(ConnectFailCase{"refusedChannel0", 0, false, false},
                                           ConnectFailCase{"noConfirmChannel1", 1, true, false},
                                           ConnectFailCase{"noConfirmChannel3", 3, true, false},
                                           ConnectFailCase{"noSetupTimerChannel6", 6, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// For channel 7 no connection is even attempted; the failure result is stored directly.
TEST_F(Dispatch, ConnectWithoutSetupTimerDialsNothing) {
  converterAt(2);
  ASSERT_EQ(scpOpen(), 0);
  caller->send(0, connectRequest(7, 2));
  EXPECT_EQ(plat::testing::connectAttempts(), 0);
  EXPECT_EQ(channelTable[7].resultKind, kConnectFailed);
}

// A reset with a pending receive request yields two answers: the first has bytes 13 and 14 set to
// 7 and byte 19 set to 240, the second is a separate 64/12/1 notification. The channel socket must
// end closed.
TEST_F(Dispatch, ResetGivesTwoNotifications) {
  Converter& conv = connectChannel0();
  (void)conv;
  const Bytes recv = receiveRequest(0);
  caller->send(0, recv);
  const std::size_t before = caller->answers.size();
  caller->send(0, resetRequest(0));
  pumpWait(5);
  ASSERT_EQ(caller->answers.size(), before + 2);
  const Bytes& first = caller->answers[before];
  const Bytes& second = caller->answers[before + 1];
  EXPECT_EQ(first[13], 7);
  EXPECT_EQ(first[14], 7);
  EXPECT_EQ(first[19], 240);
  EXPECT_EQ(first[5], 0);
  EXPECT_EQ(second[12], 64);
  EXPECT_EQ(second[13], 12);
  EXPECT_EQ(second[14], 1);
  EXPECT_FALSE(Form2->channelSocketActive(0));
  EXPECT_EQ(channelTable[0].linkState, kLinkClosed);
}

// Handle 0's management block goes to record 6 and handle 2's to record 8; service 26 here is only
// stored with its owner, with no notification and no result.
TEST_F(Dispatch, Management26OnHandle2StoresInRecord8AndPostsNothing) {
  ASSERT_EQ(scpOpen(), 0);
  ASSERT_EQ(scpOpen(), 1);
  ASSERT_EQ(scpOpen(), 2);
  caller->registerFor(2);
  const Bytes block = managementRequest(26);
  caller->send(2, block);
  pumpWait(3000);
  EXPECT_EQ(Bytes(channelTable[8].block26, channelTable[8].block26 + 80), block);
  EXPECT_EQ(channelTable[8].ownerHandle, 2);
  EXPECT_EQ(caller->notifications, 0);
  EXPECT_EQ(resultCount, 0);
}

TEST_F(Dispatch, ServiceByteOnChannelRequestIsIgnoredButRefreshesLastBlock) {
  ASSERT_EQ(scpOpen(), 0);
  Bytes block = sendRequest(4, pattern(10));
  // A service byte on a channel request makes dispatch ignore it, yet lastBlock still takes the
  // whole block and stays zero right after it.
  block[38] = 5;
  caller->send(0, block);
  EXPECT_EQ(Bytes(channelTable[4].lastBlock, channelTable[4].lastBlock + block.size()), block);
  EXPECT_EQ(channelTable[4].lastBlock[block.size()], 0);
  EXPECT_EQ(resultCount, 0);
}

TEST_F(Dispatch, LastBlockCopyStopsAt1361Bytes) {
  ASSERT_EQ(scpOpen(), 0);
  const std::uint8_t nextBefore = channelTable[5].inUse;
  // A 1500-byte block on channel 4: only kLastBlockSize bytes are copied, and record 5's unchanged
  // inUse shows the copy stops inside record 4.
  Bytes block = headerBlock(64, 99, 0, 1500);
  block[34] = 4;
  caller->send(0, block);
  EXPECT_EQ(Bytes(channelTable[4].lastBlock, channelTable[4].lastBlock + kLastBlockSize),
            Bytes(block.begin(), block.begin() + kLastBlockSize));
  EXPECT_EQ(channelTable[5].inUse, nextBefore);
}

// Requests whose record does not exist change nothing and answer nothing.
struct NoRecordCase {
  const char* name;
  int handle;
  Bytes block;
};

class NoRecord : public DriverTest, public ::testing::WithParamInterface<NoRecordCase> {};

TEST_P(NoRecord, WritesNothingAnywhere) {
  // Every handle is opened and registered so that any posting to any handle would be counted.
  for (int h = 0; h < kHandles; ++h) ASSERT_EQ(scpOpen(), h);
  for (int h = 0; h < kHandles; ++h) caller->registerFor(h);
  static Channel before[kChannels];
  // The snapshot is compared byte for byte afterwards, so any write to any record fails the test.
  std::memcpy(static_cast<void*>(before), channelTable, sizeof before);
  caller->send(GetParam().handle, GetParam().block);
  pumpWait(100);
  EXPECT_EQ(std::memcmp(before, channelTable, sizeof before), 0);
  EXPECT_EQ(resultCount, 0);
  EXPECT_EQ(caller->notifications, 0);
}

Bytes withChannel(Bytes b, std::uint8_t channel) {
  b[34] = channel;
  return b;
}

// Channels 9 and above have no record, and neither do opens on handles 2 and 8 or management
// requests on handles 3, 5 and 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoRecord,
    ::testing::Values(NoRecordCase{"connectChannel9", 0, connectRequest(9, 2)},
                      NoRecordCase{"sendChannel255", 0, sendRequest(255, pattern(10))},
                      NoRecordCase{"receiveChannel9", 0, receiveRequest(9)},
                      NoRecordCase{"resetChannel200", 0, resetRequest(200)},
                      NoRecordCase{"ignoredChannel9", 0, withChannel(headerBlock(64, 3, 0), 9)},
                      NoRecordCase{"openOnHandle2", 2, openRequest()},
                      NoRecordCase{"openOnHandle8", 8, openRequest()},
                      NoRecordCase{"service23OnHandle3", 3, managementRequest(23)},
                      NoRecordCase{"service11OnHandle8", 8, managementRequest(11, 322)},
                      NoRecordCase{"service40OnHandle5", 5, managementRequest(40)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatch, ResetOfChannelAbove8ShowsItsBox) {
  ASSERT_EQ(scpOpen(), 0);
  caller->send(0, resetRequest(9));
  // recordedBoxes collects the message boxes the driver shows.
  EXPECT_EQ(testsupport::recordedBoxes(),
            std::vector<std::string>{"out channel number in rst phase"});
}

TEST_F(Dispatch, ShortBlocksAreCopiedWithZeros) {
  ASSERT_EQ(scpOpen(), 0);
  // Pre-filling with 0xEE shows that the bytes beyond a 50-byte request are zeroed, not left over.
  std::memset(channelTable[6].block11, 0xEE, kBlock11Size);
  caller->send(0, managementRequest(11, 50));
  EXPECT_EQ(channelTable[6].block11[49], managementRequest(11, 50)[49]);
  for (int i = 50; i < kBlock11Size; ++i) ASSERT_EQ(channelTable[6].block11[i], 0) << i;
}

struct BadSendCase {
  const char* name;
  int dataLen;   // what bytes 16/17 say
  int blockLen;  // what the caller hands over
};

class BadSend : public DriverTest, public ::testing::WithParamInterface<BadSendCase> {};

// Nothing goes on the wire; the caller gets the time-out answer, which it can
// tell from a send confirmation.
TEST_P(BadSend, SendsNothingAndAnswersTimeout) {
  const BadSendCase& k = GetParam();
  Converter& conv = connectChannel0();
  caller->send(0, receiveRequest(0));
  // The block is 80 header bytes plus blockLen - 80 data bytes; bytes 16/17 are then rewritten
  // little-endian, so 1300 becomes 20, 5.
  Bytes block = sendRequest(0, pattern(k.blockLen - 80));
  block[16] = static_cast<std::uint8_t>(k.dataLen % 256);
  block[17] = static_cast<std::uint8_t>(k.dataLen / 256);
  caller->send(0, block);
  pumpWait(500);
  EXPECT_TRUE(conv.segments.empty());
  const Bytes& a = caller->answers.back();
  // 180 bytes with response 3 is the time-out answer: 80 header bytes and 100 more.
  ASSERT_EQ(a.size(), 180u);
  EXPECT_EQ(a[14], 3);
}

// The cases are a 1380-byte block, a data length of 100 in a block holding only 70 data bytes, and
// 930 data bytes in a 1010-byte block.
INSTANTIATE_TEST_SUITE_P(Cases, BadSend,
                         ::testing::Values(BadSendCase{"blockAbove1361", 1300, 1380},
                                           BadSendCase{"dataBeyondBlock", 100, 150},
                                           BadSendCase{"dataBeyondWorkBuffer", 930, 1010}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CountedJobCase {
  const char* name;
  Bytes data;
  int answerCount;
};

class CountedJob : public DriverTest, public ::testing::WithParamInterface<CountedJobCase> {};

TEST_P(CountedJob, SetsAnswerCountForTheMarkedSegment) {
  connectChannel0();
  // The preset 5 shows whether the send wrote answerCount: the marked job sets 1 and any other
  // send sets 0.
  answerCount[0] = 5;
  caller->send(0, sendRequest(0, GetParam().data));
  EXPECT_EQ(answerCount[0], GetParam().answerCount);
}

Bytes job13(std::uint8_t b1, std::uint8_t b7, std::uint8_t b12) {
  Bytes d(13, 0);
  d[1] = b1;
  d[7] = b7;
  d[12] = b12;
  return d;
}

// Only exactly 13 bytes with bytes 1, 7 and 12 equal to 3, 1 and 28 count; the same marks in 14
// bytes do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountedJob,
    ::testing::Values(CountedJobCase{"marked", job13(3, 1, 28), 1},
                      CountedJobCase{"otherByte12", job13(3, 1, 29), 0},
                      CountedJobCase{"otherByte1", job13(1, 1, 28), 0},
                      CountedJobCase{"fourteenBytes",
                                     Bytes{0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 28, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatch, UnfetchedResultIsDroppedWithTheQueueBeforeSending) {
  Converter& conv = connectChannel0();
  // A result nobody fetches: the record's window is gone.
  channelTable[0].notifyWnd = 0;
  channelTable[0].rxHead = 17;
  channelTable[0].joinActive = 1;  // and a half-joined answer that goes with them
  channelTable[0].joinLen = 247;
  ASSERT_TRUE(announceResult(0, kTimeout));
  // A second queue entry beside the announced one.
  pushResult(3);
  const std::uint32_t start = plat::tickCount();
  caller->send(0, sendRequest(0, pattern(4)));
  // The send first waits at least 1010 ticks, then drops the queue: rxTail catches up with rxHead
  // and the join resets to length 7.
  EXPECT_GE(elapsedSince(start), 1010u);
  EXPECT_EQ(conv.segments.size(), 1u);
  EXPECT_EQ(channelTable[0].rxTail, channelTable[0].rxHead);
  EXPECT_EQ(channelTable[0].joinActive, 0);
  EXPECT_EQ(channelTable[0].joinLen, 7);
  // Only the new confirmation is queued.
  EXPECT_EQ(resultCount, 1);
  EXPECT_EQ(channelTable[0].resultKind, kSent);
}

}  // namespace
}  // namespace zorv::testing

namespace zorv::testing {
namespace {

TEST_F(Dispatch, SendWhileReceivingWaitsItOutThenShowsItsBox) {
  Converter& conv = connectChannel0();
  // Setting receiving to 1 makes the send wait at least 2000 ticks, show "send wait 1S", and then
  // send the segment anyway.
  receiving = 1;  // as inside a fetch that never ends
  const std::uint32_t start = plat::tickCount();
  caller->send(0, sendRequest(0, pattern(3)));
  EXPECT_GE(elapsedSince(start), 2000u);
  EXPECT_EQ(testsupport::recordedBoxes(), std::vector<std::string>{"send wait 1S"});
  EXPECT_EQ(conv.segments.size(), 1u);  // carried out anyway
}

TEST_F(Dispatch, Management26OnHandle0ReturnsOnlyAfterTheQueryAnswered) {
  // No converter on the information port: the query fails and says so.
  ASSERT_EQ(scpOpen(), 0);
  caller->registerFor(0);
  // With no converter on the information port the call returns only once the query has ended; the
  // timer is off and exactly one result is either still queued or already fetched.
  caller->send(0, managementRequest(26));
  EXPECT_FALSE(Form2->infoTimerEnabled(0));
  EXPECT_EQ(resultCount + static_cast<int>(caller->answers.size()), 1);
  EXPECT_EQ(channelTable[6].ownerHandle, 0);
}

}  // namespace
}  // namespace zorv::testing

namespace zorv::testing {
namespace {

TEST_F(Dispatch, LongBlockWithShortDataSendsTheDataOnly) {
  Converter& conv = connectChannel0();
  // 100 data bytes in a 1300-byte block: more than the work buffer holds.
  Bytes block = sendRequest(0, pattern(1220, 2));
  block[16] = 100;
  block[17] = 0;
  caller->send(0, block);
  ASSERT_EQ(conv.segments.size(), 1u);
  // Only the 100 bytes that follow the header go out, in one segment, while sendBlock keeps all
  // 1300 bytes of the block.
  EXPECT_EQ(Bytes(conv.segments[0].begin() + 7, conv.segments[0].end()),
            Bytes(block.begin() + 80, block.begin() + 180));
  EXPECT_EQ(Bytes(channelTable[0].sendBlock, channelTable[0].sendBlock + 1300), block);
}

}  // namespace
}  // namespace zorv::testing
