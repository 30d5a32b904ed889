#pragma once
#include <string>
#include <vector>

#include "gateway/config/gateway_options.h"

namespace gw {

// Listens and starts one worker process per client (each loads its own copy
// of the driver, whose two channels belong to one process); refuses clients
// beyond --max-clients or --max-clients-per-address and those --allow does
// not name; logs the end of a worker that could not log its own. Runs until
// the process is stopped.
int superviseClients(const GatewayOptions& options, const std::vector<std::string>& args);

}  // namespace gw
