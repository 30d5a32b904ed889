#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "s7/header.h"

// The module identification of a station: the records of the answer to a
// system status list read of SZL-ID 0x0011 (index 0; the request is
// szlReadRequest's).
namespace s7 {

constexpr std::uint16_t kSzlModuleIdentification = 0x0011;

struct IdentityRecord {
  std::uint16_t index = 0;  // 1: the module, 6: basic hardware, 7: basic firmware
  std::string orderNumber;  // trailing blanks removed
  std::uint16_t version[3] = {0, 0, 0};
};

// The records of a 0x0011 answer; nullopt with a reason when the answer is an
// error or not a complete list.
std::optional<std::vector<IdentityRecord>> parseIdentityAnswer(const Bytes& pdu, std::string& why);

}  // namespace s7
