#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which MPI station a client reaches. The called TSAP of the client's
// connection request is two bytes: the connection type (1 PG, 2 OP, 3 basic)
// and rack * 32 + slot. By default that second byte is the station address,
// so rack 0 slot 2 reaches station 2, the address a CPU leaves the factory
// with; 0 .. 126 are valid, 127 (broadcast) and above are refused. A fixed
// station replaces the rule; an explicit mapping beats both.
namespace gw {

struct TsapMapping {
  // Either the whole called TSAP (type and rack/slot byte) or, when anyType,
  // only the rack/slot byte.
  std::uint8_t type = 0;
  std::uint8_t rackSlot = 0;
  bool anyType = false;
  int station = 0;
};

struct StationRule {
  std::optional<int> fixedStation;
  std::vector<TsapMapping> mappings;
};

constexpr int kMaxStation = 126;

// "0102=5" (called TSAP in hex) or "0:2=5" (rack:slot, any type).
std::optional<TsapMapping> parseMapping(const std::string& text, std::string& error);

// The station for a called TSAP; nullopt with a reason when none applies.
std::optional<int> stationFor(const StationRule& rule, std::uint8_t type, std::uint8_t rackSlot,
                              std::string& why);

}  // namespace gw
