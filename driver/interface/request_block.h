#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "block_layout/block_layout.h"

// The S7-online request block as the driver reads it, by the one block
// layout. The caller decides the length, so every read is checked against
// it; bytes past the end read as 0.
namespace zorv {

enum class RequestKind {
  service23,       // A
  service26,       // B
  service40,       // C
  service11,       // D
  open,            // E
  connect,         // F
  reset,           // G
  receiveIgnored,  // H
  receive,         // I
  send,            // J
  none,            // any other combination: ignored
};

class RequestBlock {
 public:
  RequestBlock(const std::uint8_t* bytes, std::size_t length)
      : bytes_(bytes), length_(bytes != nullptr ? length : 0) {}

  std::size_t length() const { return length_; }
  std::uint8_t at(std::size_t offset) const { return offset < length_ ? bytes_[offset] : 0; }

  std::uint8_t serviceClass() const { return at(blocks::kClassAt); }
  std::uint8_t opcode() const { return at(blocks::kOpcodeAt); }
  std::uint8_t response() const { return at(blocks::kResponseAt); }
  int dataLength() const { return at(blocks::kLengthLowAt) + 256 * at(blocks::kLengthHighAt); }
  std::uint8_t channel() const { return at(blocks::kChannelAt); }
  std::uint8_t bound() const { return at(blocks::kBoundAt); }
  std::uint8_t service() const { return at(blocks::kServiceAt); }
  std::uint8_t station() const { return at(blocks::kStationAt); }

  // Copies the first n bytes to out; what the block lacks is written as 0.
  void copyTo(std::uint8_t* out, std::size_t n) const {
    std::size_t have = n < length_ ? n : length_;
    if (have > 0) std::memcpy(out, bytes_, have);
    if (n > have) std::memset(out + have, 0, n - have);
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t length_;
};

// The request kinds in the order the dispatcher tests them.
inline RequestKind classify(const RequestBlock& b) {
  const std::uint8_t cls = b.serviceClass();
  const std::uint8_t svc = b.service();
  if (cls == blocks::kManagementClass) {
    switch (svc) {
      case blocks::kService23:
        return RequestKind::service23;
      case blocks::kServiceStationTable:
        return RequestKind::service26;
      case blocks::kServiceParameterBlock:
        return RequestKind::service40;
      case blocks::kService11:
        return RequestKind::service11;
      default:
        return RequestKind::none;
    }
  }
  if (cls != blocks::kChannelClass || svc != 0) return RequestKind::none;
  switch (b.opcode()) {
    case blocks::kOpOpen:
      return RequestKind::open;
    case blocks::kOpConnect:
      return RequestKind::connect;
    case blocks::kOpReset:
      return b.response() == blocks::kResponseRequested ? RequestKind::reset : RequestKind::none;
    case blocks::kOpReceive:
      if (b.response() == 0) return RequestKind::receiveIgnored;
      if (b.response() == blocks::kResponseRequested) return RequestKind::receive;
      return RequestKind::none;
    case blocks::kOpSend:
      return RequestKind::send;
    default:
      return RequestKind::none;
  }
}

}  // namespace zorv
