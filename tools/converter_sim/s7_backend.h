#pragma once
#include <cstdint>
#include <vector>

// Answers one S7 PDU with another. One backend per client connection, so a
// backend may keep per-connection state (negotiated PDU size, upstream link).
namespace zorv::sim {

class S7Backend {
 public:
  virtual ~S7Backend() = default;
  // Empty result: no answer could be had (the connection is closed then).
  virtual std::vector<std::uint8_t> handle(const std::vector<std::uint8_t>& pdu) = 0;
};

}  // namespace zorv::sim
