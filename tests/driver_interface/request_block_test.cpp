/*
 * Tests RequestBlock, the driver's read-only view of a caller's request, and classify, which maps
 * its header to a RequestKind. Class sits at byte 12, opcode at 13, response at 14, the data
 * length at 16 and 17 and the service at 38, with an 80-byte header. Bytes past the block's end
 * read as zero and a null block has no length. The last suite checks that blocks made by the
 * host-side builders classify as the kind and channel they name.
 */
#include "driver/interface/request_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_host/request_blocks.h"

namespace zorv {
namespace {

// One classification row: the four header bytes written into an 80-byte zero block, the kind
// expected back, and a name used as the test's suffix.
struct KindCase {
  const char* name;
  std::uint8_t serviceClass, service, opcode, response;
  RequestKind kind;
};

// The management requests are chosen by class 34 and the service byte alone;
// channel requests only with service byte 0.
const KindCase kKinds[] = {
    {"service23", 34, 23, 9, 9, RequestKind::service23},
    {"service26", 34, 26, 0, 255, RequestKind::service26},
    {"service40", 34, 40, 6, 0, RequestKind::service40},
    {"service11", 34, 11, 12, 3, RequestKind::service11},
    {"managementOtherService", 34, 12, 0, 0, RequestKind::none},
    {"open", 64, 0, 0, 77, RequestKind::open},
    {"connect", 64, 0, 1, 0, RequestKind::connect},
    {"reset", 64, 0, 12, 255, RequestKind::reset},
    {"resetWithoutFF", 64, 0, 12, 0, RequestKind::none},
    {"receiveIgnored", 64, 0, 7, 0, RequestKind::receiveIgnored},
    {"receive", 64, 0, 7, 255, RequestKind::receive},
    {"receiveOtherResponse", 64, 0, 7, 3, RequestKind::none},
    {"send", 64, 0, 6, 1, RequestKind::send},
    {"channelRequestWithService", 64, 23, 6, 0, RequestKind::none},
    {"unknownOpcode", 64, 0, 5, 0, RequestKind::none},
    {"otherClass", 65, 0, 0, 0, RequestKind::none},
};

class Classify : public ::testing::TestWithParam<KindCase> {};

TEST_P(Classify, PicksTheRequestKind) {
  const KindCase& k = GetParam();
  // Only the four header bytes are set, so channel and data length read 0 in every case.
  std::vector<std::uint8_t> block(80, 0);
  block[12] = k.serviceClass;
  block[38] = k.service;
  block[13] = k.opcode;
  block[14] = k.response;
  EXPECT_EQ(classify(RequestBlock(block.data(), block.size())), k.kind);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Classify, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RequestBlock, ReadsPastTheEndAsZero) {
  // A 13-byte block: class readable, the rest beyond its end.
  std::vector<std::uint8_t> block(13, 0xEE);
  block[12] = 64;
  RequestBlock b(block.data(), block.size());
  EXPECT_EQ(b.serviceClass(), 64);
  EXPECT_EQ(b.opcode(), 0);
  EXPECT_EQ(b.channel(), 0);
  EXPECT_EQ(b.dataLength(), 0);
  // Class 64 with opcode and service read as 0 past the end is an open; the 0xEE fill never shows
  // because the block stops after byte 12.
  EXPECT_EQ(classify(b), RequestKind::open);
}

TEST(RequestBlock, NullBlockHasNoBytes) {
  // A null pointer with length 500 still gives length 0, so every field reads 0 and class 0
  // matches no kind.
  RequestBlock b(nullptr, 500);
  EXPECT_EQ(b.length(), 0u);
  EXPECT_EQ(b.serviceClass(), 0);
  EXPECT_EQ(classify(b), RequestKind::none);
}

TEST(RequestBlock, DataLengthIsLittleEndian) {
  std::vector<std::uint8_t> block(80, 0);
  // Byte 16 is the low byte and byte 17 the high one: 44 + 1 × 256 = 300.
  block[16] = 44;
  block[17] = 1;
  EXPECT_EQ(RequestBlock(block.data(), block.size()).dataLength(), 300);
}

TEST(RequestBlock, CopyFillsWhatTheBlockLacksWithZeros) {
  std::vector<std::uint8_t> block(50, 0x77);
  std::vector<std::uint8_t> out(80, 0xCC);
  // copyTo always writes the length asked for: the block's 50 bytes, then zeros over the 0xCC fill
  // up to byte 80.
  RequestBlock(block.data(), block.size()).copyTo(out.data(), 80);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(out[i], 0x77) << i;
  for (int i = 50; i < 80; ++i) ASSERT_EQ(out[i], 0) << i;
}

// A block made by a host-side builder, with the kind and channel the driver must read from it.
struct HostRequestCase {
  const char* name;
  host::Bytes block;
  RequestKind kind;
  int channel;
};

// What the host side builds is what the driver takes, on the channel the
// host named.
const HostRequestCase kHostRequests[] = {
    {"open", host::openRequest(), RequestKind::open, 0},
    {"connect", host::connectRequest(3, 2), RequestKind::connect, 3},
    {"receive", host::receiveRequest(4), RequestKind::receive, 4},
    {"send", host::sendRequest(5, host::Bytes(300, 0x32)), RequestKind::send, 5},
    {"reset", host::resetRequest(6), RequestKind::reset, 6},
    {"service23", host::managementRequest(23), RequestKind::service23, 0},
    {"service26", host::managementRequest(26), RequestKind::service26, 0},
    {"service40", host::managementRequest(40), RequestKind::service40, 0},
    {"service11", host::managementRequest(11), RequestKind::service11, 0},
};

class HostRequest : public ::testing::TestWithParam<HostRequestCase> {};

TEST_P(HostRequest, IsTheKindTheDriverTakes) {
  const HostRequestCase& k = GetParam();
  const RequestBlock b(k.block.data(), k.block.size());
  EXPECT_EQ(classify(b), k.kind);
  EXPECT_EQ(b.channel(), k.channel);
  // Only a send carries data, all of it after the header.
  const std::size_t data = k.kind == RequestKind::send ? k.block.size() - 80 : 0;
  // For the send row the block is 80 header bytes plus 300 data bytes, so dataLength must read
  // exactly 300; all other rows must read 0.
  EXPECT_EQ(static_cast<std::size_t>(b.dataLength()), data);
}

INSTANTIATE_TEST_SUITE_P(Requests, HostRequest, ::testing::ValuesIn(kHostRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostRequest, ConnectNamesTheStation) {
  // The station is read from its own field: channel 1 and station 17 must not be swapped.
  const host::Bytes block = host::connectRequest(1, 17);
  EXPECT_EQ(RequestBlock(block.data(), block.size()).station(), 17);
}

}  // namespace
}  // namespace zorv
