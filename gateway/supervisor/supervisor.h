#pragma once
#include <string>
#include <vector>

#include "gateway/config/config_file.h"
#include "gateway/config/gateway_options.h"

namespace gw {

// Listens and starts one worker process per client (each loads its own copy
// of the driver, whose two channels belong to one process); refuses clients
// beyond --max-clients or --max-clients-per-address and those --allow does
// not name; logs the end of a worker that could not log its own. args: the
// gateway's own command line (after --config), from which the workers' is
// made; --converter is written to the driver's settings here, once. lines:
// where the file set each key, for faults found at the start. Runs until the
// process is stopped; 2 when an address it was given cannot be bound, 1 when
// it cannot serve for another reason.
int superviseClients(const GatewayOptions& options, const std::vector<std::string>& args,
                     const ConfigLines& lines);

}  // namespace gw
