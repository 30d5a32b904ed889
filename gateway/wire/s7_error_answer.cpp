#include "gateway/wire/s7_error_answer.h"

namespace gw {

namespace {

constexpr std::uint8_t kS7Id = 0x32;
constexpr std::uint8_t kUserData = 7;
constexpr std::size_t kHeader = 10;

void put16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace

Bytes makeS7ErrorAnswer(const std::uint8_t* head, std::size_t count, std::uint16_t error) {
  if (count < kHeader || head[0] != kS7Id) return {};
  const std::uint8_t refHigh = head[4];
  const std::uint8_t refLow = head[5];
  if (head[1] == kUserData) {
    // 32 07 00 00 RR RR 00 0C 00 04 | 00 01 12 08 12 8G SS QQ 00 00 EE EE | 0A 00 00 00
    // group and subfunction echoed from the request's 00 01 12 LL MM 4G SS QQ
    const std::uint8_t group = count >= 16 ? head[15] & 0x0F : 0;
    const std::uint8_t sub = count >= 17 ? head[16] : 0;
    const std::uint8_t seq = count >= 18 ? head[17] : 0;
    Bytes b = {kS7Id,   kUserData, 0,    0,
               refHigh, refLow,    0,    12,
               0,       4,         0x00, 0x01,
               0x12,    0x08,      0x12, static_cast<std::uint8_t>(0x80 | group),
               sub,     seq,       0,    0,
               0,       0,         0x0A, 0,
               0,       0};
    put16(b, 20, error);
    return b;
  }
  // 32 03 00 00 RR RR 00 02 00 00 EE EE | FF 00: the job's function echoed
  const std::uint8_t function = count > kHeader ? head[kHeader] : 0;
  Bytes b = {kS7Id, 3, 0, 0, refHigh, refLow, 0, 2, 0, 0, 0, 0, function, 0};
  put16(b, 10, error);
  return b;
}

}  // namespace gw
