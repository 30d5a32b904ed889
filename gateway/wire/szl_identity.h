#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gateway/wire/s7_header.h"

// The module identification of a station: the system status list read of
// SZL-ID 0x0011 (index 0), as an S7 user-data request, and its answer's
// records.
namespace gw {

constexpr std::uint16_t kSzlModuleIdentification = 0x0011;

// 32 07 .. | 00 01 12 04 11 44 01 00 | FF 09 00 04 ID ID IX IX
Bytes szlReadRequest(std::uint16_t ref, std::uint16_t id, std::uint16_t index);

struct IdentityRecord {
  std::uint16_t index = 0;  // 1: the module, 6: basic hardware, 7: basic firmware
  std::string orderNumber;  // trailing blanks removed
  std::uint16_t version[3] = {0, 0, 0};
};

// The records of a 0x0011 answer; nullopt with a reason when the answer is an
// error or not a complete list.
std::optional<std::vector<IdentityRecord>> parseIdentityAnswer(const Bytes& pdu, std::string& why);

}  // namespace gw
