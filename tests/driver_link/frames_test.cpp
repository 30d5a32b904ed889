// Wire frames as pure functions of bytes: what the driver sends, byte for
// byte, and how it reads what the converter sends.
#include "driver/link/frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace linktest {
namespace {

namespace f = zorv::frames;
using Bytes = std::vector<std::uint8_t>;

// Tests the helpers in zorv::frames as pure functions with no socket or clock: the fixed frames
// the driver sends, the station-to-port mapping, the cutting of outgoing data into segments with
// their headers, and how received frames are recognised or classified. The helper frame builds
// received frames whose length byte may differ from the buffer size, so the classifiers are
// exercised on the length byte itself. Segmenting is parameterised by data length; the other tests
// loop over local case tables.
TEST(Frames, SentFramesByteForByte) {
  EXPECT_EQ(Bytes(f::kConnectionRequest, f::kConnectionRequest + f::kCrLen),
            (Bytes{0x03, 0x00, 0x00, 0x16, 0x11, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00,
                   0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x00, 0xC0, 0x01, 0x0A}));
  EXPECT_EQ(Bytes(f::kAnswerAck, f::kAnswerAck + 7),
            (Bytes{0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x00}));
  EXPECT_EQ(Bytes(f::kInfoRequest, f::kInfoRequest + f::kInfoRequestLen),
            (Bytes{0x03, 0x00, 0x00, 0x0B, 0x02, 0xF0, 0x80, 0x19, 0x67, 0x02, 0x27}));
  // Both checks fit a port of 256 plus the station number: 2 gives 258 and 255 gives 511.
  EXPECT_EQ(f::stationPort(2), 258);
  EXPECT_EQ(f::stationPort(255), 511);
}

// Expected payload size of each segment for one data length; the number of sizes is the expected
// segment count.
struct SegmentingCase {
  int dataLen;
  std::vector<int> sizes;
};

class Segmenting : public ::testing::TestWithParam<SegmentingCase> {};

TEST_P(Segmenting, DataIsCutInto240ByteSegmentsMarkedMoreUntilTheLast) {
  const SegmentingCase& k = GetParam();
  ASSERT_EQ(f::segmentCount(k.dataLen), static_cast<int>(k.sizes.size()));
  for (int i = 0; i < f::segmentCount(k.dataLen); ++i) {
    const int n = f::segmentDataLen(k.dataLen, i);
    EXPECT_EQ(n, k.sizes[static_cast<std::size_t>(i)]) << "segment " << i;
    std::uint8_t header[7];
    // Only the last segment is not marked more, so 600 bytes give byte 6 as 0x81, 0x81, 0x80 and
    // byte 3 as 247, 247, 127.
    const bool more = i + 1 < f::segmentCount(k.dataLen);
    f::writeSegmentHeader(header, n, more);
    EXPECT_EQ(Bytes(header, header + 7), (Bytes{3, 0, 0, static_cast<std::uint8_t>(n + 7), 2, 0xF0,
                                                static_cast<std::uint8_t>(more ? 0x81 : 0x80)}));
  }
}

// Zero bytes still give one empty segment; 241 shows a one-byte remainder and 600 a 120-byte one.
INSTANTIATE_TEST_SUITE_P(DataLengths, Segmenting,
                         ::testing::Values(SegmentingCase{0, {0}}, SegmentingCase{240, {240}},
                                           SegmentingCase{241, {240, 1}},
                                           SegmentingCase{480, {240, 240}},
                                           SegmentingCase{600, {240, 240, 120}}));

// A frame whose length byte says len; never shorter than its header.
Bytes frame(int len, std::uint8_t code, std::uint8_t li = 2) {
  // The buffer is at least seven bytes so writing bytes 0 to 5 stays in bounds even when len is 4.
  Bytes b(static_cast<std::size_t>(len < 7 ? 7 : len), 0x55);
  b[0] = 3;
  b[3] = static_cast<std::uint8_t>(len);
  b[4] = li;
  b[5] = code;
  return b;
}

TEST(Frames, ConfirmIsAcceptedByLengthAndCodeOnly) {
  Bytes cc = frame(22, 0xD0, 0x11);  // references and TSAPs are anything
  EXPECT_TRUE(f::isConnectionConfirm(cc.data(), cc.size()));
  // 19 and 23 lie on either side of 22 and are both refused although the code matches.
  for (int len : {19, 23}) {
    Bytes other = frame(len, 0xD0, 0x11);
    EXPECT_FALSE(f::isConnectionConfirm(other.data(), other.size())) << len;
  }
  Bytes wrongCode = frame(22, 0xE0, 0x11);
  EXPECT_FALSE(f::isConnectionConfirm(wrongCode.data(), wrongCode.size()));
}

TEST(Frames, InfoAnswerNeedsLength150AndTheServiceCode) {
  Bytes a = frame(150, 0xF0);
  a[7] = 0x19, a[8] = 0x67, a[9] = 0x02, a[10] = 0x27;
  EXPECT_TRUE(f::isInfoAnswer(a.data(), a.size()));
  // Changing one of the four bytes checked at offsets 7 to 10 is enough to refuse the answer.
  a[9] = 0x03;
  EXPECT_FALSE(f::isInfoAnswer(a.data(), a.size()));
  Bytes shorter = frame(149, 0xF0);
  EXPECT_FALSE(f::isInfoAnswer(shorter.data(), shorter.size()));
}

TEST(Frames, DataPhaseFramesByLength) {
  struct Case {
    int len;
    std::uint8_t code;
    f::DataFrame kind;
  };
  // With code 0xF0, lengths up to 7 are segment acknowledgements, 8 to 14 are dropped and 15 or
  // more are answers; with 0xF1 only length 247 is an answer segment, and 246 is still an answer.
  const Case cases[] = {
      {4, 0xF0, f::DataFrame::segmentAck},      {7, 0xF0, f::DataFrame::segmentAck},
      {8, 0xF0, f::DataFrame::dropped},         {14, 0xF0, f::DataFrame::dropped},
      {15, 0xF0, f::DataFrame::answer},         {247, 0xF0, f::DataFrame::answer},
      {247, 0xF1, f::DataFrame::answerSegment}, {246, 0xF1, f::DataFrame::answer},
      {255, 0xF0, f::DataFrame::answer},
  };
  for (const Case& k : cases) {
    Bytes b = frame(k.len, k.code);
    EXPECT_EQ(f::classifyDataFrame(b.data(), b.size()), k.kind) << k.len << " " << int(k.code);
  }
}

}  // namespace
}  // namespace linktest
