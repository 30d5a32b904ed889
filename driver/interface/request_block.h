#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// The S7-online request block as the driver reads it: an 80-byte header and a
// data area from byte 80. The caller decides the length, so every read is
// checked against it; bytes past the end read as 0.
namespace zorv {

constexpr int kHeaderSize = 80;

// Offsets of the bytes the driver reads or writes.
namespace rb {
constexpr int kServiceClass = 12;
constexpr int kOpcode = 13;
constexpr int kResponse = 14;
constexpr int kDataLenLow = 16;
constexpr int kDataLenHigh = 17;
constexpr int kChannel = 34;
constexpr int kBound = 35;
constexpr int kService = 38;
constexpr int kStation = 89;
constexpr int kData = 80;
}  // namespace rb

constexpr std::uint8_t kClassChannel = 64;
constexpr std::uint8_t kClassManagement = 34;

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

  std::uint8_t serviceClass() const { return at(rb::kServiceClass); }
  std::uint8_t opcode() const { return at(rb::kOpcode); }
  std::uint8_t response() const { return at(rb::kResponse); }
  int dataLength() const { return at(rb::kDataLenLow) + 256 * at(rb::kDataLenHigh); }
  std::uint8_t channel() const { return at(rb::kChannel); }
  std::uint8_t bound() const { return at(rb::kBound); }
  std::uint8_t service() const { return at(rb::kService); }
  std::uint8_t station() const { return at(rb::kStation); }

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
  if (cls == kClassManagement) {
    switch (svc) {
      case 23:
        return RequestKind::service23;
      case 26:
        return RequestKind::service26;
      case 40:
        return RequestKind::service40;
      case 11:
        return RequestKind::service11;
      default:
        return RequestKind::none;
    }
  }
  if (cls != kClassChannel || svc != 0) return RequestKind::none;
  switch (b.opcode()) {
    case 0:
      return RequestKind::open;
    case 1:
      return RequestKind::connect;
    case 12:
      return b.response() == 255 ? RequestKind::reset : RequestKind::none;
    case 7:
      if (b.response() == 0) return RequestKind::receiveIgnored;
      if (b.response() == 255) return RequestKind::receive;
      return RequestKind::none;
    case 6:
      return RequestKind::send;
    default:
      return RequestKind::none;
  }
}

}  // namespace zorv
