#pragma once
#include <cstddef>
#include <cstdint>

#include "s7/header.h"

// Frames exchanged with the converter: RFC 1006 TPKT packets holding one
// class-0 COTP TPDU. Byte 0 is the TPKT version, byte 3 the frame length
// (frames are at most 255 bytes), bytes 4..6 the COTP header, payload from
// byte 7. Pure functions of bytes, shared by the driver, the converter
// simulator and the tests.
//
// The frames by the labels the code and the tests use (S: we send, R: we
// receive):
//   F1 S  CR, connection request, 22 bytes, on the channel port
//   F2 R  CC, connection confirm, 22 bytes
//   F3 S  data segment: DT header and up to 240 bytes of the request
//   F4 R  segment acknowledgement: any frame of 7 bytes or less
//   F5 R  answer frame, 15..255 bytes: the answer's last (or only) piece
//   F6 R  answer segment, 247 bytes (COTP code F1): the answer continues
//   F7 S  answer acknowledgement, DT without payload, after each F5 and F6
//   F8 S  information request, 11 bytes, on the information port
//   F9 R  information answer, 150 bytes: bus mode and station table
namespace zorv::frames {

constexpr int kChannelPortBase = 256;  // channel connection: 256 + station
constexpr int kInfoPort = 511;         // information service

constexpr std::uint8_t kTpktVersion = 3;
constexpr std::uint8_t kCotpCr = 0xE0;
constexpr std::uint8_t kCotpCc = 0xD0;
constexpr std::uint8_t kCotpDt = 0xF0;
constexpr std::uint8_t kCotpAnswerSegment = 0xF1;  // converter's "answer continues"
constexpr std::uint8_t kMoreData = 0x81;
constexpr std::uint8_t kLastData = 0x80;

constexpr int kHeaderLen = 7;
constexpr int kMaxSegmentData = 240;
constexpr int kCrLen = 22;
constexpr int kCcLen = 22;
constexpr int kAnswerSegmentLen = 247;
constexpr int kAckMaxLen = 7;       // F4: any frame this short in the data phase
constexpr int kDroppedMaxLen = 14;  // 8..14 bytes: neither ack nor answer
constexpr int kInfoRequestLen = 11;
constexpr int kInfoAnswerLen = 150;
constexpr int kInfoTableOffset = 23;  // station table: bytes 23..149
constexpr int kInfoModeOffset = 11;

// F1: 03 00 00 16 | 11 E0 00 00 00 01 00 | C1 02 01 00 | C2 02 01 00 | C0 01 0A
// clang-format off
constexpr std::uint8_t kConnectionRequest[kCrLen] = {
    0x03, 0x00, 0x00, 0x16, 0x11, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00,
    0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x00, 0xC0, 0x01, 0x0A};
// clang-format on

// F7: 03 00 00 07 02 F0 00: TPKT, COTP DT without payload.
constexpr std::uint8_t kAnswerAck[7] = {0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x00};

// F8: 03 00 00 0B 02 F0 80 19 67 02 27: DT, last unit, the service code.
constexpr std::uint8_t kInfoRequest[kInfoRequestLen] = {0x03, 0x00, 0x00, 0x0B, 0x02, 0xF0,
                                                        0x80, 0x19, 0x67, 0x02, 0x27};
constexpr std::uint8_t kInfoServiceCode[4] = {0x19, 0x67, 0x02, 0x27};

// Port of the channel connection for a station byte.
constexpr int stationPort(std::uint8_t station) {
  return kChannelPortBase + station;
}

// Writes the 7-byte DT header of a data segment carrying n bytes (F3).
inline void writeSegmentHeader(std::uint8_t* out, int n, bool more) {
  out[0] = kTpktVersion;
  out[1] = 0;
  out[2] = 0;
  out[3] = static_cast<std::uint8_t>(n + kHeaderLen);
  out[4] = 2;
  out[5] = kCotpDt;
  out[6] = more ? kMoreData : kLastData;
}

// Number of F3 segments for a data length (at least one, for no data too).
constexpr int segmentCount(int dataLen) {
  return dataLen <= kMaxSegmentData ? 1 : (dataLen + kMaxSegmentData - 1) / kMaxSegmentData;
}

// Payload bytes of segment k (0-based) of a data length.
constexpr int segmentDataLen(int dataLen, int k) {
  int rest = dataLen - k * kMaxSegmentData;
  return rest > kMaxSegmentData ? kMaxSegmentData : (rest < 0 ? 0 : rest);
}

// F2 as the driver accepts it: length 22, LI 0x11, CC.
inline bool isConnectionConfirm(const std::uint8_t* f, std::size_t len) {
  return len >= kCcLen && f[3] == kCcLen && f[4] == 0x11 && f[5] == kCotpCc;
}

// F9 as the driver accepts it: length 150 and the service code at 7..10.
inline bool isInfoAnswer(const std::uint8_t* f, std::size_t len) {
  return len >= static_cast<std::size_t>(kInfoAnswerLen) && f[3] == kInfoAnswerLen &&
         f[7] == kInfoServiceCode[0] && f[8] == kInfoServiceCode[1] &&
         f[9] == kInfoServiceCode[2] && f[10] == kInfoServiceCode[3];
}

// F6: an answer piece that announces more to come.
inline bool isAnswerSegment(const std::uint8_t* f, std::size_t len) {
  return len >= static_cast<std::size_t>(kAnswerSegmentLen) && f[3] == kAnswerSegmentLen &&
         f[5] == kCotpAnswerSegment;
}

// How the driver reads a frame of length L in the data phase.
enum class DataFrame { segmentAck, dropped, answerSegment, answer };
inline DataFrame classifyDataFrame(const std::uint8_t* f, std::size_t len) {
  int L = f[3];
  if (L <= kAckMaxLen) return DataFrame::segmentAck;
  if (L <= kDroppedMaxLen) return DataFrame::dropped;
  if (isAnswerSegment(f, len)) return DataFrame::answerSegment;
  return DataFrame::answer;
}

// The driver matches answers to jobs by the S7 reference alone: the
// converter passes the reference of a job back in its answer. The bytes are
// read through the S7 header view, without allocation.

// True with the reference when the payload starts with an S7 header.
inline bool s7Reference(const std::uint8_t* payload, std::size_t len, std::uint16_t& ref) {
  return s7::readS7Reference(payload, len, ref);
}

// True with the reference for a job or a user-data request: the PDUs that
// get an answer with their reference.
inline bool s7AwaitsAnswer(const std::uint8_t* payload, std::size_t len, std::uint16_t& ref) {
  return s7::readAnsweredReference(payload, len, ref);
}

}  // namespace zorv::frames
