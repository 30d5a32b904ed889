#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The server side of ISO-on-TCP (RFC 1006) as S7 clients speak it: TPKT
// packets holding COTP connection request/confirm, data and disconnect TPDUs.
// Pure functions of bytes; nothing here touches a socket.
namespace gw {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kTpktVersion = 3;
constexpr std::uint8_t kCotpCr = 0xE0;
constexpr std::uint8_t kCotpCc = 0xD0;
constexpr std::uint8_t kCotpDr = 0x80;
constexpr std::uint8_t kCotpDt = 0xF0;
constexpr std::uint8_t kEot = 0x80;  // last data unit of a TSDU
constexpr std::uint8_t kParamTpduSize = 0xC0;
constexpr std::uint8_t kParamCallingTsap = 0xC1;
constexpr std::uint8_t kParamCalledTsap = 0xC2;

// TPDU size codes 0x07 (128) .. 0x0D (8192); we offer at most 1024.
constexpr std::uint8_t kDefaultTpduCode = 0x07;  // when a CR names none
constexpr std::uint8_t kMaxTpduCode = 0x0A;
inline std::size_t tpduBytes(std::uint8_t code) {
  return std::size_t{1} << code;
}

// Largest S7 PDU the driver carries in one send request: its work buffer
// holds the 80-byte request header and at most 929 data bytes.
constexpr std::size_t kMaxRequestPdu = 929;

// Cuts a client's byte stream into TPKT packets. A packet whose header is
// wrong or whose length is outside [7, maxPacket] makes the stream unusable.
class TpktReader {
 public:
  enum class Result { packet, needMore, malformed };
  void push(const std::uint8_t* bytes, std::size_t count);
  // maxPacket: the longest packet allowed now (header included).
  Result next(Bytes& packet, std::size_t maxPacket, std::string& why);
  std::size_t buffered() const { return buffer_.size(); }

 private:
  Bytes buffer_;
};

struct ConnectRequest {
  std::uint16_t sourceRef = 0;
  std::uint8_t tpduCode = kDefaultTpduCode;
  Bytes callingTsap;
  Bytes calledTsap;
};

enum class TpduKind { connectRequest, data, disconnectRequest, other };

// The TPDU type of a whole TPKT packet (byte 5); other for anything too short.
TpduKind tpduKind(const Bytes& packet);

// false with a reason when the packet is not a well-formed CR.
bool parseConnectRequest(const Bytes& packet, ConnectRequest& cr, std::string& why);

// CC for a CR: references swapped, class 0, the TPDU size we accept
// (the smaller of the client's and ours), both TSAPs echoed.
Bytes makeConnectConfirm(const ConnectRequest& cr, std::uint16_t ourRef);
std::uint8_t acceptedTpduCode(const ConnectRequest& cr);

// A DT packet's user data and its end-of-TSDU mark; false with a reason when
// the packet is not a well-formed DT.
bool parseData(const Bytes& packet, const std::uint8_t*& data, std::size_t& count, bool& last,
               std::string& why);

// The TPKT packets that carry one TSDU in DTs of at most tpduSize bytes
// (3 header bytes and the data), the last one marked EOT.
std::vector<Bytes> makeDataPackets(const std::uint8_t* tsdu, std::size_t count,
                                   std::size_t tpduSize);

// Joins the DTs of one TSDU; refuses one longer than maxTsdu. Of a TSDU
// that grows too long only its first kKeptHead bytes are kept and the rest
// is dropped as it comes; tooLong comes once, with its last DT, and hands
// over those first bytes (enough for the S7 header that names the job).
class TsduAssembler {
 public:
  static constexpr std::size_t kKeptHead = 32;
  explicit TsduAssembler(std::size_t maxTsdu) : max_(maxTsdu) {}
  enum class Result { complete, partial, tooLong };
  Result add(const std::uint8_t* data, std::size_t count, bool last, Bytes& tsdu);
  // Length of the last TSDU refused as too long.
  std::size_t refusedLength() const { return refused_; }

 private:
  std::size_t max_;
  Bytes pending_;
  bool overflowing_ = false;
  std::size_t refused_ = 0;
};

std::string hex(const Bytes& bytes);

}  // namespace gw
