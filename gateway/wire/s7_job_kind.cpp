#include "gateway/wire/s7_job_kind.h"

namespace gw {

namespace {

constexpr std::uint8_t kJob = 1;
constexpr std::uint8_t kUserData = 7;
constexpr std::size_t kHeader = 10;

constexpr std::uint8_t kSetupCommunication = 0xF0;
constexpr std::uint8_t kReadVar = 0x04;

// User data: function group and subfunction of a request (type 4).
constexpr std::uint8_t kRequestType = 0x4;
constexpr std::uint8_t kGroupBlock = 0x3;
constexpr std::uint8_t kGroupCpu = 0x4;
constexpr std::uint8_t kGroupTime = 0x7;

bool userDataRead(std::uint8_t group, std::uint8_t sub) {
  switch (group) {
    case kGroupBlock:
      return sub == 0x01 || sub == 0x02 || sub == 0x03;  // list, list of a type, block info
    case kGroupCpu:
      return sub == 0x01;  // SZL read
    case kGroupTime:
      return sub == 0x01 || sub == 0x03;  // read the clock (two forms)
    default:
      return false;
  }
}

}  // namespace

bool leavesControllerUnchanged(const std::uint8_t* pdu, std::size_t count) {
  if (count <= kHeader) return false;
  const std::uint8_t* par = pdu + kHeader;
  const std::size_t plen = static_cast<std::size_t>(pdu[6] << 8 | pdu[7]);
  if (plen < 1 || kHeader + plen > count) return false;
  if (pdu[1] == kJob) return par[0] == kSetupCommunication || par[0] == kReadVar;
  // 00 01 12 LL MM TG SS QQ: method, type and group, subfunction, sequence
  if (pdu[1] != kUserData || plen < 8 || par[0] != 0x00 || par[1] != 0x01 || par[2] != 0x12)
    return false;
  if ((par[5] >> 4) != kRequestType) return false;
  return userDataRead(par[5] & 0x0F, par[6]);
}

}  // namespace gw
