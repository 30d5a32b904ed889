#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which client addresses a rule names: IPv4 a.b.c.d/n, or a plain address
// for one host. Addresses are numbers in host order.
namespace gw {

struct AddressRule {
  std::uint32_t network = 0;
  int prefix = 32;
};

// Four decimal parts 0..255 and nothing else.
std::optional<std::uint32_t> parseIPv4(const std::string& text);
// A rule from what a person typed; nullopt with the reason otherwise. Bits
// beyond the prefix are refused: 10.1.2.3/8 is more likely a typo than 10/8.
std::optional<AddressRule> parseAddressRule(const std::string& text, std::string& why);
bool ruleMatches(const AddressRule& rule, std::uint32_t address);
bool anyRuleMatches(const std::vector<AddressRule>& rules, std::uint32_t address);
// The address of a peer written "a.b.c.d:port".
std::optional<std::uint32_t> peerAddress(const std::string& peer);
bool isLoopback(std::uint32_t address);

// Why the gateway must not listen there as told; empty when it may. Beyond
// loopback anyone on the network could write to the controllers, so it takes
// --allow or an explicit --allow-any.
std::string listenRefusal(const std::string& listenAddress, bool haveAllow, bool allowAny);

}  // namespace gw
