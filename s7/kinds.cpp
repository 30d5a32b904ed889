#include "s7/kinds.h"

namespace s7 {

namespace {

// The read subfunctions of the user data groups.
bool userDataRead(std::uint8_t group, std::uint8_t sub) {
  switch (group) {
    case kUserDataBlocks:
      return sub == 0x01 || sub == 0x02 || sub == 0x03;  // list, list of a type, block info
    case kUserDataCpu:
      return sub == 0x01;  // SZL read
    case kUserDataTime:
      return sub == 0x01 || sub == 0x03;  // read the clock (two forms)
    default:
      return false;
  }
}

// A read or write answers each item with its own return code.
constexpr std::uint8_t kItemDone = 0xFF;

}  // namespace

bool leavesControllerUnchanged(const std::uint8_t* pdu, const S7Header& h) {
  if (!h.parametersHeld()) return false;
  const std::uint8_t* par = pdu + h.parametersAt();
  if (h.type == kS7Job) return par[0] == kS7SetupCommunication || par[0] == kS7ReadVar;
  if (h.type != kS7UserData || h.parameterLength < kUserDataParameter || par[0] != 0x00 ||
      par[1] != 0x01 || par[2] != 0x12)
    return false;
  const std::uint8_t typeGroup = par[kUserDataTypeGroup];
  if ((typeGroup >> 4) != kUserDataRequest) return false;
  return userDataRead(typeGroup & 0x0F, par[kUserDataSubfunction]);
}

const char* requestKind(const std::uint8_t* pdu, const S7Header& h) {
  if (!h.s7) return "other";
  if (h.type == kS7UserData) return "userdata";
  if (h.type != kS7Job || h.heldFrom(h.parametersAt()) < 1) return "other";
  switch (pdu[h.parametersAt()]) {
    case kS7SetupCommunication:
      return "setup";
    case kS7ReadVar:
      return "read";
    case kS7WriteVar:
      return "write";
    default:
      return "other";
  }
}

const char* answerResult(const std::uint8_t* pdu, const S7Header& h) {
  if (!h.s7) return "error";
  if (!h.isAck()) return "ok";
  if (!h.whole || h.errorClass != 0 || h.errorCode != 0) return "error";
  // The first item's return code stands for the whole answer.
  const std::uint8_t function = h.heldFrom(h.parametersAt()) > 0 ? pdu[h.parametersAt()] : 0;
  if (h.type == kS7AckData && h.parameterLength >= 2 &&
      (function == kS7ReadVar || function == kS7WriteVar) && h.heldFrom(h.dataAt()) > 0)
    return pdu[h.dataAt()] == kItemDone ? "ok" : "error";
  return "ok";
}

}  // namespace s7
