#include <cstring>
#include <string>

#include "tests/driver_interface/driver_fixture.h"

namespace zorv::testing {
namespace {

// Answers built from the record state a producer leaves, fetched as the
// caller would.
class Delivery : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    openChannel0();
    caller->answers.clear();
  }
  const Bytes& fetchOne() {
    pumpWait(5);
    EXPECT_EQ(caller->answers.size(), 1u);
    if (caller->answers.empty()) caller->answers.emplace_back();
    return caller->answers.back();
  }
  // A management request of handle 0, stored in record 6 as dispatch does.
  Bytes storeInfoRequest(std::uint8_t service) {
    Bytes block = managementRequest(service);
    std::memcpy(channelTable[6].block26, block.data(), 80);
    channelTable[6].notifyWnd = static_cast<std::uint32_t>(caller->window());
    channelTable[6].notifyMsg = caller->message();
    return block;
  }
};

TEST_F(Delivery, OpenAnswerNamesTheChannel) {
  ASSERT_EQ(scpOpen(), 1);
  caller->registerFor(1);
  const Bytes request = openRequest();
  caller->send(1, request);
  const Bytes& a = fetchOne();
  Bytes expected = request;
  expected[14] = 1;
  expected[34] = 1;
  expected[35] = 1;
  EXPECT_EQ(a, expected);
}

TEST_F(Delivery, DataAnswerOf300Bytes) {
  const Bytes recv = receiveRequest(0);
  caller->send(0, recv);
  const Bytes payload = pattern(300, 5);
  std::memcpy(channelTable[0].frameBuf + 7, payload.data(), payload.size());
  channelTable[0].payloadLen = 300;
  announceResult(0, kDataAnswer);
  const Bytes& a = fetchOne();
  ASSERT_EQ(a.size(), 380u);
  EXPECT_EQ(a[14], 3);
  EXPECT_EQ(a[16], 44);
  EXPECT_EQ(a[17], 1);
  EXPECT_EQ(Bytes(a.begin() + 80, a.end()), payload);
  EXPECT_EQ(channelTable[0].payloadLen, 0);
  EXPECT_EQ(channelTable[0].resultKind, kNoResult);
}

// A producer that finds the queue full loses its own result, never the
// older one the caller has already been told about.
TEST_F(Delivery, FullQueueKeepsTheAnnouncedAnswerIntact) {
  caller->send(0, receiveRequest(0));
  const Bytes payload = pattern(20, 9);
  std::memcpy(channelTable[0].frameBuf + 7, payload.data(), payload.size());
  channelTable[0].payloadLen = 20;
  ASSERT_TRUE(announceResult(0, kDataAnswer));
  // The other 99 slots belong to results already handed out elsewhere.
  while (resultCount < kQueueSlots) resultQueue[resultCount++] = 8;
  EXPECT_FALSE(announceResult(0, kTimeout));  // the watchdog's, say
  EXPECT_EQ(channelTable[0].resultKind, kDataAnswer);
  EXPECT_EQ(channelTable[0].payloadLen, 20);
  const Bytes& a = fetchOne();
  ASSERT_EQ(a.size(), 100u);
  EXPECT_EQ(a[14], 3);
  EXPECT_EQ(Bytes(a.begin() + 80, a.end()), payload);
}

TEST_F(Delivery, TimeoutAnswerAfterReceiveRequest) {
  const Bytes recv = receiveRequest(0);
  caller->send(0, recv);
  announceResult(0, kTimeout);
  Bytes first = fetchOne();
  ASSERT_EQ(first.size(), 180u);
  Bytes header = recv;
  header[14] = 3;
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 80), header);
  EXPECT_EQ(Bytes(first.begin() + 80, first.end()), Bytes(100, 0));
  caller->answers.clear();
  announceResult(0, kTimeout);
  EXPECT_EQ(fetchOne()[19], 240);
}

// 300 zeros and a 5: longer than any station number is ever written.
const std::string kVeryLongTsAdrText = std::string(300, '0') + "5";
const char* const kVeryLongTsAdr = kVeryLongTsAdrText.c_str();

struct StationCase {
  const char* name;
  const char* tsAdr;  // nullptr: value absent
  int marked;         // -1: no byte marked
};

class StationTable : public Delivery, public ::testing::WithParamInterface<StationCase> {};

TEST_P(StationTable, MarksTheOwnStation) {
  const StationCase& k = GetParam();
  if (k.tsAdr) writeSetting("TS_ADR", k.tsAdr);
  const Bytes block = storeInfoRequest(26);
  channelTable[6].linkState = kLinkTcpUp;
  announceResult(6, kInfoReady);
  const Bytes& a = fetchOne();
  ASSERT_EQ(a.size(), 208u);
  EXPECT_EQ(a[13], 1);
  EXPECT_EQ(a[14], 0);
  EXPECT_EQ(a[16], 127);
  EXPECT_EQ(a[19], 242);
  for (int i = 80; i < 207; ++i) ASSERT_EQ(a[i], i - 80 == k.marked ? 0x30 : 0x10) << "byte " << i;
  EXPECT_EQ(a[207], 0);
  EXPECT_EQ(receiving, 0);
  EXPECT_EQ(channelTable[6].linkState, kLinkClosed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationTable,
    ::testing::Values(StationCase{"two", "2", 2}, StationCase{"highest", "126", 126},
                      StationCase{"absentReadsEmpty", nullptr, -1}, StationCase{"empty", "", -1},
                      StationCase{"text", "abc", -1}, StationCase{"outOfRange", "127", -1},
                      StationCase{"negative", "-1", -1},
                      // Read whole, however long: not cut to the first 15 characters.
                      StationCase{"sixteenCharacters", "0000000000000002", 2},
                      StationCase{"longAndOutOfRange", "0000000000000000127", -1},
                      StationCase{"longerThanAnyStation", kVeryLongTsAdr, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Delivery, StationTableFromTheConverterWhenAnswered) {
  writeSetting("TS_ADR", "2");
  storeInfoRequest(26);
  const Bytes info = pattern(127, 11);
  std::memcpy(channelTable[6].infoData, info.data(), 127);
  channelTable[6].linkState = kLinkInfoReceived;
  announceResult(6, kInfoReady);
  const Bytes& a = fetchOne();
  Bytes expected = info;
  expected[2] = 0x30;
  EXPECT_EQ(Bytes(a.begin() + 80, a.begin() + 207), expected);
}

struct ParamCase {
  const char* name;
  int linkState;
  int infoFlag;
  bool blockB;
};

class ParameterBlock : public Delivery, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(ParameterBlock, ChoosesBlockAOrB) {
  const ParamCase& k = GetParam();
  storeInfoRequest(40);
  channelTable[6].svc40Pending = -1;
  channelTable[6].linkState = k.linkState;
  channelTable[6].infoFlag = k.infoFlag;
  announceResult(6, kInfoReady);
  const Bytes& a = fetchOne();
  ASSERT_EQ(a.size(), 140u);
  EXPECT_EQ(a[16], 60);
  EXPECT_EQ(a[19], 60);
  // Bytes 86 and 89 tell A (FF, 03) from B (00, 07); the tails differ too.
  EXPECT_EQ(a[86], k.blockB ? 0x00 : 0xFF);
  EXPECT_EQ(a[89], k.blockB ? 0x07 : 0x03);
  EXPECT_EQ(a[139], k.blockB ? 0x00 : 0xFF);
  EXPECT_EQ(channelTable[6].svc40Pending, 0);
  EXPECT_EQ(channelTable[6].linkState, kLinkClosed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParameterBlock,
                         ::testing::Values(ParamCase{"answeredFlag0", 3, 0, true},
                                           ParamCase{"answeredFlag1", 3, 1, false},
                                           ParamCase{"notAnswered", 1, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Delivery, Service11AnswerKeepsTheTailOfTheRequest) {
  const Bytes request = managementRequest(11, 322);
  caller->send(0, request);
  const Bytes& a = fetchOne();
  ASSERT_EQ(a.size(), 322u);
  EXPECT_EQ(a[13], 1);
  EXPECT_EQ(a[14], 0);
  EXPECT_EQ(a[16], 242);
  const Bytes params = {0x1F, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF,
                        0x00, 0x9F, 0x01, 0x00, 0x00, 0x0C, 0x00, 0x14, 0x00, 0x90, 0x01,
                        0x00, 0x27, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x10};
  EXPECT_EQ(Bytes(a.begin() + 80, a.begin() + 112), params);
  EXPECT_EQ(Bytes(a.begin() + 112, a.begin() + 207), Bytes(95, 0x10));
  EXPECT_EQ(a[207], 0);
  EXPECT_EQ(Bytes(a.begin() + 208, a.end()), Bytes(request.begin() + 208, request.end()));
}

TEST_F(Delivery, Service23AnswerFreesTheRecord) {
  caller->send(0, managementRequest(23));
  EXPECT_EQ(channelTable[6].inUse, 1);
  const Bytes& a = fetchOne();
  ASSERT_EQ(a.size(), 80u);
  EXPECT_EQ(a[13], 1);
  EXPECT_EQ(a[14], 0);
  EXPECT_EQ(a[44], 2);
  EXPECT_EQ(a[45], 0x30);
  EXPECT_EQ(channelTable[6].inUse, 0);
}

TEST_F(Delivery, ShortBufferGetsOnlyWhatFits) {
  channelTable[0].payloadLen = 300;
  announceResult(0, kDataAnswer);
  std::uint8_t buffer[120];
  std::memset(buffer, 0xCC, sizeof buffer);
  std::uint16_t length = 0;
  EXPECT_EQ(scpReceive(0, 0, &length, 100, buffer), 0);
  EXPECT_EQ(length, 100);
  for (int i = 100; i < 120; ++i) ASSERT_EQ(buffer[i], 0xCC) << i;
  EXPECT_EQ(buffer[14], 3);
  EXPECT_EQ(receiving, 0);
}

TEST_F(Delivery, NullBufferOrLengthWritesNothing) {
  announceResult(0, kTimeout);
  announceResult(0, kTimeout);
  std::uint16_t length = 0xBEEF;
  EXPECT_EQ(scpReceive(0, 0, &length, 4096, nullptr), 0);
  EXPECT_EQ(length, 0xBEEF);
  std::uint8_t buffer[200];
  std::memset(buffer, 0xCC, sizeof buffer);
  EXPECT_EQ(scpReceive(0, 0, nullptr, sizeof buffer, buffer), 0);
  EXPECT_EQ(buffer[0], 0xCC);
}

TEST_F(Delivery, EmptyQueueWritesNothing) {
  std::uint8_t buffer[4] = {1, 2, 3, 4};
  std::uint16_t length = 77;
  EXPECT_EQ(scpReceive(0, 0, &length, 4, buffer), 0);
  EXPECT_EQ(length, 77);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(resultCount, 0);
  EXPECT_EQ(receiving, 0);
}

TEST_F(Delivery, SecondEntryForAHandedOutResultWritesNothing) {
  // Two entries, one result: the second finds kind 0.
  const int before = caller->notifications;
  pushResult(0);
  announceResult(0, kTimeout);
  pumpWait(5);
  EXPECT_EQ(caller->notifications, before + 1);
  EXPECT_EQ(caller->answers.size(), 1u);
  std::uint16_t length = 0x1234;
  std::uint8_t buffer[200];
  EXPECT_EQ(scpReceive(0, 0, &length, sizeof buffer, buffer), 0);
  EXPECT_EQ(length, 0x1234);
}

}  // namespace
}  // namespace zorv::testing

namespace zorv::testing {
namespace {

struct FollowUpCase {
  const char* name;
  std::vector<std::pair<int, std::uint8_t>> frameBytes;  // frameBuf offset, value
  bool waits;
};

class FollowUp : public Delivery, public ::testing::WithParamInterface<FollowUpCase> {};

// Certain answers announce a further frame: the fetch lingers up to 351
// passes of 1 ms for it.
TEST_P(FollowUp, WaitsOnlyAfterMarkedAnswers) {
  for (auto [offset, value] : GetParam().frameBytes) channelTable[0].frameBuf[offset] = value;
  channelTable[0].payloadLen = 20;
  answerCount[0] = 1;
  announceResult(0, kDataAnswer);
  std::uint8_t buffer[200];
  std::uint16_t length = 0;
  const std::uint32_t start = plat::tickCount();
  scpReceive(0, 0, &length, sizeof buffer, buffer);
  EXPECT_EQ(length, 100);
  if (GetParam().waits)
    EXPECT_GE(elapsedSince(start), 351u);
  else
    EXPECT_EQ(elapsedSince(start), 0u);
  EXPECT_EQ(receiving, 0);
}

class AnswerWait : public Delivery, public ::testing::WithParamInterface<std::uint32_t> {};

// After handing out the send confirmation the fetch waits for the answer in
// passes of 2 ms; it returns as soon as the answer is queued, not at the end
// of the pass it arrived in.
TEST_P(AnswerWait, ConfirmationFetchEndsWhenTheAnswerIsQueued) {
  const std::uint32_t latency = GetParam();
  plat::testing::setVirtualLatency(latency);
  Converter& conv = converterAt(2);
  caller->send(0, connectRequest(0, 2));
  pumpWait(5 * latency);
  ASSERT_EQ(channelTable[0].linkState, kLinkConfirmed);
  conv.script.push_back(pattern(22, 40));
  caller->send(0, receiveRequest(0));
  caller->send(0, sendRequest(0, pattern(25, 1)));
  const std::uint32_t sent = plat::tickCount();
  plat::testing::advanceTime(1);  // out of step with the 2 ms passes
  std::uint8_t buffer[200];
  std::uint16_t length = 0;
  scpReceive(0, 0, &length, sizeof buffer, buffer);
  EXPECT_EQ(buffer[14], 1);  // the confirmation
  // The converter has the segment at once and answers 5 ms later; the
  // answer takes the latency to arrive and its read event cuts it at once.
  // (The passes of 2 ms started 1 ms after the send would end 1 ms later.)
  EXPECT_EQ(elapsedSince(sent), latency + 5);
  EXPECT_EQ(answerCount[0], 1);
  // The caller fetched the data answer from inside the wait.
  ASSERT_FALSE(caller->answers.empty());
  EXPECT_EQ(caller->answers.back().size(), 80u + 22u);
  EXPECT_EQ(caller->answers.back()[14], 3);
}

INSTANTIATE_TEST_SUITE_P(Latencies, AnswerWait, ::testing::Values(1u, 3u, 21u));

INSTANTIATE_TEST_SUITE_P(
    Cases, FollowUp,
    ::testing::Values(FollowUpCase{"cyclicMark", {{8, 7}, {14, 12}, {16, 4}, {23, 14}}, true},
                      FollowUpCase{"jobMark", {{8, 3}, {14, 1}, {19, 26}}, true},
                      FollowUpCase{"partialMark", {{8, 3}, {14, 1}, {19, 25}}, false},
                      FollowUpCase{"plainAnswer", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorv::testing
