#pragma once
#include <string>

#include "gateway/config/config_file.h"
#include "gateway/config/gateway_options.h"

// What the gateway checks before it serves, beyond the options' own form:
// that its driver loads. A short-lived copy of this program (zorv_gateway
// --check-driver) loads it and finds its exports, so that the supervisor
// never runs the driver's start-up code nor holds its windows and threads.
namespace gw {

// In the supervisor, on its thread: empty when the gateway may serve;
// otherwise the reason, naming where the driver was given ("FILE:LINE:" of
// the configuration file, --driver, or the default beside the program).
std::string startRefusal(const GatewayOptions& o, const ConfigLines& lines);

// --start-condition, the service manager's check before each start
// (systemd's ExecCondition=), on the options as the gateway reads them: 1
// (the start skipped, not failed) while the configuration names no
// converter, with a line that says so; 0 otherwise. A fault, or a file this
// user cannot read, lets the start go on: the gateway itself then stops with
// exit 2 and the fault's line, once, and is not started again. parsed:
// whether the options were read; error: the reason when not.
int runStartCondition(bool parsed, const GatewayOptions& o,
                      const std::vector<std::string>& commandLine);

// The check process's whole job: "loaded", or "problem=REASON", on its
// standard output.
int runDriverCheck(const GatewayOptions& o);

// The supervisor's reading of that output: empty when the driver loaded.
std::string readDriverCheck(const std::string& output);

}  // namespace gw
