// The host's reading of every answer the driver builds, and of the blocks
// that only look like one.
#include "driver_host/answer_kind.h"

#include <cstring>
#include <string>
#include <vector>

#include "block_layout/block_layout.h"
#include "tests/driver_interface/driver_fixture.h"

namespace zorv::testing {
namespace {

using host::AnswerKind;

// An S7 answer header first: a data answer's payload never starts with 0.
Bytes s7Payload(int n) {
  // Only byte 0 is forced; the other bytes come from pattern(n, 3), so the tests that use this
  // payload also see a nonzero first payload byte.
  Bytes p = pattern(n, 3);
  p[0] = 0x32;
  return p;
}

// Leaves channel 0 holding a data answer: the payload goes into frameBuf after its first 7 bytes
// and payloadLen records its length, which is what the data answer is built from (22 bytes give an
// answer of 80 + 22).
void storeChannelAnswer(int payloadLength) {
  const Bytes payload = s7Payload(payloadLength);
  std::memcpy(channelTable[0].frameBuf + 7, payload.data(), payload.size());
  channelTable[0].payloadLen = payloadLength;
}

// Each producer as the driver runs it, on handle 0 with channel 0 open and a
// receive request stored; the caller window fetches every answer.
struct ProducerCase {
  // Used as the instantiated test's name suffix.
  const char* name;
  // Either writes record state and calls announceResult, or sends a request through the caller
  // window; the fetch happens afterwards in the test body.
  void (*produce)(S7Caller& caller);
  std::vector<AnswerKind> kinds;  // in the order fetched
};

// Most entries write channel records directly and announce a result kind; open, service23 and
// service11 go through caller.send so dispatch itself produces the answer.
const ProducerCase kProducers[] = {
    {"open",
     [](S7Caller& caller) {
       // Handle 0 is already open from the fixture, so the next open must yield handle 1, and the
       // caller registers for it before sending so the open answer reaches it.
       ASSERT_EQ(scpOpen(), 1);
       caller.registerFor(1);
       caller.send(1, openRequest());
     },
     {AnswerKind::open}},
    {"connect",
     [](S7Caller&) {
       // The connect answer is built from the request stored in connectBlock, so the block is
       // written before the result is announced.
       const Bytes request = connectRequest(0, 2);
       std::memcpy(channelTable[0].connectBlock, request.data(), request.size());
       announceResult(0, kConnected);
     },
     {AnswerKind::connect}},
    {"connectFailed",
     [](S7Caller&) {
       const Bytes request = connectRequest(0, 2);
       std::memcpy(channelTable[0].connectBlock, request.data(), request.size());
       announceResult(0, kConnectFailed);
     },
     {AnswerKind::connectFailed}},
    {"sendConfirmation",
     [](S7Caller&) {
       // The same request is stored as both the send block and the last block before kSent is
       // announced.
       const Bytes request = sendRequest(0, s7Payload(25));
       std::memcpy(channelTable[0].sendBlock, request.data(), request.size());
       std::memcpy(channelTable[0].lastBlock, request.data(), request.size());
       announceResult(0, kSent);
     },
     {AnswerKind::sendConfirmation}},
    {"data",
     [](S7Caller&) {
       storeChannelAnswer(22);
       announceResult(0, kDataAnswer);
     },
     {AnswerKind::data}},
    // As long as the time-out answer, but an S7 PDU.
    {"dataOfTheTimeoutAnswersLength",
     [](S7Caller&) {
       storeChannelAnswer(blocks::kTimeoutDataLen);
       announceResult(0, kDataAnswer);
     },
     {AnswerKind::data}},
    {"timeout", [](S7Caller&) { announceResult(0, kTimeout); }, {AnswerKind::timeout}},
    {"reset",
     [](S7Caller&) { announceResult(0, kResetFirst); },
     {AnswerKind::resetFirst, AnswerKind::resetSecond}},
    {"service23",
     [](S7Caller& caller) { caller.send(0, managementRequest(blocks::kService23)); },
     {AnswerKind::service23}},
    {"service11",
     [](S7Caller& caller) {
       // Service 11 is given its explicit block length rather than the default length.
       caller.send(0, managementRequest(blocks::kService11, blocks::kService11Len));
     },
     {AnswerKind::service11}},
    {"stationTable",
     [](S7Caller& caller) {
       // Management requests of handle 0 live in record 6; copying kBlock26Size bytes and setting
       // the notify window and message binds the answer to this caller.
       const Bytes request = managementRequest(blocks::kServiceStationTable);
       std::memcpy(channelTable[6].block26, request.data(), kBlock26Size);
       channelTable[6].notifyWnd = static_cast<std::uint32_t>(caller.window());
       channelTable[6].notifyMsg = caller.message();
       announceResult(6, kInfoReady);
     },
     {AnswerKind::stationTable}},
    {"parameterBlock",
     [](S7Caller& caller) {
       const Bytes request = managementRequest(blocks::kServiceParameterBlock);
       std::memcpy(channelTable[6].block26, request.data(), kBlock26Size);
       channelTable[6].notifyWnd = static_cast<std::uint32_t>(caller.window());
       channelTable[6].notifyMsg = caller.message();
       // -1 marks a parameter-block query as pending; the delivery tests expect it to be 0 once
       // the answer is built.
       channelTable[6].svc40Pending = -1;
       announceResult(6, kInfoReady);
     },
     {AnswerKind::parameterBlock}},
};

// Opens channel 0 and stores a receive request, then clears the collected answers so only what the
// producer causes is compared.
class EveryAnswer : public DriverTest, public ::testing::WithParamInterface<ProducerCase> {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    openChannel0();
    caller->send(0, receiveRequest(0));
    caller->answers.clear();
  }
};

TEST_P(EveryAnswer, IsReadAsItsKind) {
  GetParam().produce(*caller);
  // Five ticks of pumping let the caller fetch every queued answer, two of them for reset.
  pumpWait(5);
  std::vector<AnswerKind> got;
  for (const Bytes& a : caller->answers) got.push_back(host::answerKind(a));
  // The sizes are compared first and fatally, so the loop below never indexes past either vector.
  ASSERT_EQ(got.size(), GetParam().kinds.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], GetParam().kinds[i])
        << "answer " << i << " read as " << host::kindName(got[i]);
}

INSTANTIATE_TEST_SUITE_P(Producers, EveryAnswer, ::testing::ValuesIn(kProducers),
                         [](const auto& info) { return std::string(info.param.name); });

// Returns a zero-filled block with only the class, opcode and response bytes set at their
// block_layout offsets; every case below varies just these three and the length.
Bytes answerBlock(std::size_t length, std::uint8_t cls, std::uint8_t op, std::uint8_t rc) {
  Bytes b(length, 0);
  b[blocks::kClassAt] = cls;
  b[blocks::kOpcodeAt] = op;
  b[blocks::kResponseAt] = rc;
  return b;
}

struct BlockCase {
  const char* name;
  Bytes answer;
  AnswerKind kind;
};

// Blocks no producer above makes: a time-out answer after a header of
// another kind, cut answers, and what is no answer at all.
const BlockCase kBlocks[] = {
    {"timeoutWithTheConnectOpcode",
     answerBlock(blocks::kTimeoutAnswerLen, blocks::kChannelClass, blocks::kOpConnect,
                 blocks::kResponseReceived),
     AnswerKind::timeout},
    {"timeoutAfterAHeaderOfZeros", answerBlock(blocks::kTimeoutAnswerLen, 0, 0, 3),
     AnswerKind::timeout},
    {"connectFailedCutBeforeItsEnd",
     answerBlock(blocks::kHeaderLen + 1, blocks::kChannelClass, blocks::kOpConnect,
                 blocks::kResponseReceived),
     AnswerKind::connectFailed},
    {"managementOfNoKnownLength",
     answerBlock(blocks::kHeaderLen + 1, blocks::kManagementClass, 1, 0), AnswerKind::unknown},
    {"shorterThanAHeader", answerBlock(blocks::kHeaderLen - 1, blocks::kChannelClass, 0, 1),
     AnswerKind::unknown},
    {"doneWithTheReceiveOpcode",
     answerBlock(blocks::kHeaderLen, blocks::kChannelClass, blocks::kOpReceive,
                 blocks::kResponseDone),
     AnswerKind::unknown},
    {"unknownResponse", answerBlock(blocks::kHeaderLen, blocks::kChannelClass, 0, 2),
     AnswerKind::unknown},
};

// No driver fixture is needed here: answerKind is applied straight to the built bytes.
class OddBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(OddBlock, IsReadAsItsKind) {
  EXPECT_EQ(host::answerKind(GetParam().answer), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Blocks, OddBlock, ::testing::ValuesIn(kBlocks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorv::testing
