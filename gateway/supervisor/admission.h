#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gateway/access/address_rule.h"
#include "gateway/config/gateway_options.h"

// Whether a client may have a worker: its address against --allow, then the
// clients served at once in all (--max-clients) and from its address
// (--max-clients-per-address), and the worker processes still running
// (twice --max-clients: those still cleaning up after their clients count
// too). It keeps the limits only; the supervisor's table of its clients'
// workers is passed in.
namespace gw {

// One client's worker as the supervisor records it.
struct ClientWorker {
  int id;
  std::string peer;
  std::uint32_t address;
  bool connected;  // its client's connection has not ended yet
};

class Admission {
 public:
  explicit Admission(const GatewayOptions& o);

  // The first look, before anything is done with the client: empty when
  // its address may be served (none: it could not be read), the refusal
  // otherwise.
  std::string addressRefusal(const std::optional<std::uint32_t>& address) const;
  // Empty when one more worker, for a client from address, keeps within the
  // limits with the workers there are; the refusal otherwise.
  std::string limitRefusal(const std::vector<ClientWorker>& workers, std::uint32_t address) const;

 private:
  int maxClients_;
  int maxClientsPerAddress_;
  std::vector<AddressRule> allow_;
};

}  // namespace gw
