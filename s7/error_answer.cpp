#include "s7/error_answer.h"

namespace s7 {

Bytes makeS7ErrorAnswer(const std::uint8_t* head, const S7Header& h, std::uint16_t error) {
  if (!h.s7) return {};
  const auto refHigh = static_cast<std::uint8_t>(h.reference >> 8);
  const auto refLow = static_cast<std::uint8_t>(h.reference & 0xFF);
  // Whatever its type says, a request is answered as a job or as user data:
  // its parameters are read after a request's header.
  const std::size_t held = h.heldFrom(kS7Header);
  auto parameter = [&](std::size_t i) -> std::uint8_t {
    return i < held ? head[kS7Header + i] : 0;
  };
  if (h.type == kS7UserData) {
    // 32 07 00 00 RR RR 00 0C 00 04 | 00 01 12 08 12 8G SS QQ 00 00 EE EE | 0A 00 00 00
    // group and subfunction echoed from the request's 00 01 12 LL MM 4G SS QQ
    const std::uint8_t group = parameter(kUserDataTypeGroup) & 0x0F;
    Bytes b = {kS7Id,
               kS7UserData,
               0,
               0,
               refHigh,
               refLow,
               0,
               12,
               0,
               4,
               0x00,
               0x01,
               0x12,
               0x08,
               0x12,
               static_cast<std::uint8_t>(0x80 | group),
               parameter(kUserDataSubfunction),
               parameter(kUserDataSequence),
               0,
               0,
               0,
               0,
               0x0A,
               0,
               0,
               0};
    set16(&b[kS7Header + kUserDataErrorAt], error);
    return b;
  }
  // 32 03 00 00 RR RR 00 02 00 00 EE EE | FF 00: the job's function echoed
  Bytes b = {kS7Id, kS7AckData, 0, 0, refHigh, refLow, 0, 2, 0, 0, 0, 0, parameter(0), 0};
  set16(&b[kS7ErrorClassAt], error);
  return b;
}

}  // namespace s7
