// zorv_gateway: ISO-on-TCP S7 clients to the controllers behind the converter.
// One program, several roles: the supervisor (also as a Windows service), a
// worker or spare for one client, the status page's converter probe, the
// start's driver check, and the service's install and removal. This file
// only picks the role.
#include <cstdio>
#include <string>
#include <vector>

#include "gateway/config/config_file.h"
#include "gateway/config/gateway_options.h"
#include "gateway/config/start_check.h"
#include "gateway/status/status_probe.h"
#include "gateway/supervisor/supervisor.h"
#include "gateway/system/notify.h"
#include "gateway/system/service.h"
#include "gateway/system/stream_socket.h"
#include "gateway/worker/worker_main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  gw::GatewayOptions o;
  gw::ConfigLines lines;
  bool help = false;
  std::string error;
  // Workers get the file's options on their command line, not the file.
  const std::vector<std::string> given(argv + 1, argv + argc);
  const bool parsed = gw::expandConfigFile(given, args, error, &lines) &&
                      gw::parseGatewayArgs(args, o, help, error, &lines);
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given[i] == "--start-condition") return gw::runStartCondition(parsed, o, given);
    if (given[i] == "--config" && i + 1 < given.size()) o.configFile = given[i + 1];
  }
  if (!parsed) {
    std::fprintf(stderr, "%s%s\n", gw::sys::logTag(": ", false).c_str(), error.c_str());
    return 2;
  }
  if (help) {
    std::fputs(gw::gatewayHelp().c_str(), stdout);
    return 0;
  }
  if (!gw::sys::startup(error)) {
    std::fprintf(stderr, "%s%s\n", gw::sys::logTag(": ", false).c_str(), error.c_str());
    return 1;
  }
  if (o.serveStatusProbe) return gw::runStatusProbe(o);
  if (o.checkDriver) return gw::runDriverCheck(o);
  if (o.serviceCommand == "--uninstall-service") return gw::uninstallService();
  // A configuration the gateway cannot serve with stops it as a bad option
  // does (under the service, once its log is open).
  const auto startable = [&] {
    const std::string refused = gw::startRefusal(o, lines);
    if (refused.empty()) return true;
    std::fprintf(stderr, "%s%s\n", gw::sys::logTag(": ", false).c_str(), refused.c_str());
    std::fflush(stderr);
    return false;
  };
  if (o.serviceCommand == "--install-service") return startable() ? gw::installService(args) : 2;
  if (o.serviceCommand == "--run-service")
    return gw::runService([&] { return startable() ? gw::superviseClients(o, args, lines) : 2; });
  if (o.serveSocket.empty() && o.spareSocket.empty())
    return startable() ? gw::superviseClients(o, args, lines) : 2;
  return gw::runWorker(o);
}
