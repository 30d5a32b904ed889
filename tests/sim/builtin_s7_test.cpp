#include <gtest/gtest.h>

#include "tests/sim/engine_harness.h"

using namespace simtest;
namespace s7 = zorv::sim::s7;

namespace {

// Header 32 03 00 00 ref ref plen dlen class code, and lengths that add up.
void expectValidAck(const Bytes& a, std::uint16_t ref) {
  ASSERT_GE(a.size(), 12u);
  EXPECT_EQ(a[0], 0x32);
  EXPECT_EQ(a[1], 0x03);
  EXPECT_EQ(be16(a, 4), ref);
  EXPECT_EQ(12u + be16(a, 6) + be16(a, 8), a.size());
}

struct Rig {
  zorv::sim::DataBlocks blocks;
  zorv::sim::BuiltinS7 s7;
  explicit Rig(int pdu = 240) : s7(blocks, pdu) {
    Bytes fill(64);
    for (std::size_t i = 0; i < fill.size(); ++i) fill[i] = static_cast<std::uint8_t>(0xA0 + i);
    blocks.define(1, 64, fill);
    blocks.define(7, 8);
  }
};

}  // namespace

struct PduCase {
  int offered;
  int asked;
  int negotiated;
};

class SetupCommunication : public ::testing::TestWithParam<PduCase> {};

TEST_P(SetupCommunication, NegotiatesTheSmallerPduSize) {
  Rig rig(GetParam().offered);
  Bytes a = rig.s7.handle(setupCommunication(GetParam().asked, 0x1234));
  expectValidAck(a, 0x1234);
  EXPECT_EQ(Bytes(a.begin() + 10, a.end()),
            (Bytes{0, 0, 0xF0, 0, 0, 1, 0, 1, static_cast<std::uint8_t>(GetParam().negotiated >> 8),
                   static_cast<std::uint8_t>(GetParam().negotiated)}));
  EXPECT_EQ(rig.s7.negotiatedPdu(), GetParam().negotiated);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SetupCommunication,
                         ::testing::Values(PduCase{240, 960, 240}, PduCase{240, 200, 200},
                                           PduCase{480, 960, 480}));

TEST(BuiltinS7, ReadVarReturnsEachItemWithItsOwnCodeAndWordAlignment) {
  Rig rig;
  Bytes a = rig.s7.handle(readVar({{1, 2, 3},           // 3 bytes, padded
                                   {1, 10, 1, 0x04},    // one WORD
                                   {1, 0, 1, 0x01, 5},  // bit 5 of A0: 1
                                   {9, 0, 1},           // no DB9
                                   {7, 6, 4}},          // past the end of DB7
                                  0x0042));
  expectValidAck(a, 0x0042);
  EXPECT_EQ(a[10], 0);  // no error
  EXPECT_EQ(a[11], 0);
  EXPECT_EQ(Bytes(a.begin() + 12, a.end()), hex("04 05"
                                                "FF 04 00 18 A2 A3 A4 00"
                                                "FF 04 00 10 AA AB"
                                                "FF 03 00 01 01 00"
                                                "0A 00 00 00"
                                                "05 00 00 00"));
}

TEST(BuiltinS7, WriteVarLandsInTheBlockAndBadItemsGetTheirCodes) {
  Rig rig;
  Bytes a = rig.s7.handle(writeBytes(7, 2, hex("DE AD BE EF"), 9));
  expectValidAck(a, 9);
  EXPECT_EQ(Bytes(a.begin() + 12, a.end()), hex("05 01 FF"));
  EXPECT_EQ(*rig.blocks.contents(7), hex("00 00 DE AD BE EF 00 00"));

  a = rig.s7.handle(writeBytes(7, 6, hex("01 02 03")));  // one byte too many
  expectValidAck(a, 3);
  EXPECT_EQ(Bytes(a.begin() + 12, a.end()), hex("05 01 05"));
  a = rig.s7.handle(writeBytes(3, 0, hex("01")));  // no DB3
  EXPECT_EQ(Bytes(a.begin() + 12, a.end()), hex("05 01 0A"));
  EXPECT_EQ(*rig.blocks.contents(7), hex("00 00 DE AD BE EF 00 00"));
}

TEST(BuiltinS7, WriteOfOneBitChangesOnlyThatBit) {
  Rig rig;
  Bytes pdu = writeBytes(7, 0, hex("01"));
  pdu[10 + 2 + 3] = 0x01;   // transport size BIT
  pdu[10 + 2 + 11] = 3;     // bit 3 of byte 0
  pdu[10 + 14 + 1] = 0x03;  // data: BIT, length 1 bit
  pdu[10 + 14 + 3] = 0x01;
  Bytes a = rig.s7.handle(pdu);
  EXPECT_EQ(Bytes(a.begin() + 12, a.end()), hex("05 01 FF"));
  EXPECT_EQ(rig.blocks.contents(7)->at(0), 0x08);
}

struct BadCase {
  const char* name;
  Bytes pdu;
  std::uint8_t errClass;
  std::uint8_t errCode;
};

class ErrorAnswer : public ::testing::TestWithParam<BadCase> {};

TEST_P(ErrorAnswer, IsAnAckDataWithErrorClassAndConsistentLengths) {
  Rig rig;
  Bytes a = rig.s7.handle(GetParam().pdu);
  ASSERT_GE(a.size(), 12u);
  EXPECT_EQ(a[0], 0x32);
  EXPECT_EQ(a[1], 0x03);
  EXPECT_EQ(12u + be16(a, 6) + be16(a, 8), a.size());
  EXPECT_EQ(a[10], GetParam().errClass);
  EXPECT_EQ(a[11], GetParam().errCode);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ErrorAnswer,
    ::testing::Values(
        // PLC stop (function 0x29): not served
        BadCase{"UnknownFunction",
                hex("32 01 00 00 00 05 00 10 00 00 29 00 00 00 00 00 09 50 5F 50 "
                    "52 4F 47 52 41 4D"),
                s7::kErrClassApplication, s7::kErrCodeNotSupported},
        BadCase{"UserData",
                hex("32 07 00 00 00 06 00 08 00 04 00 01 12 04 11 44 01 00 FF 09 00 00"),
                s7::kErrClassService, s7::kErrCodeNotSupported},
        BadCase{"LengthsDoNotAddUp", hex("32 01 00 00 00 07 00 08 00 00 F0 00"),
                s7::kErrClassService, s7::kErrCodeNotSupported},
        BadCase{"ReadWithTooShortItemList", hex("32 01 00 00 00 08 00 04 00 00 04 01 12 0A"),
                s7::kErrClassApplication, s7::kErrCodeNotSupported},
        BadCase{"NotS7", hex("00 01 02"), s7::kErrClassService, s7::kErrCodeNotSupported}),
    [](const auto& info) { return std::string(info.param.name); });
