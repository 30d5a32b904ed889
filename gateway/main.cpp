// zorv_gateway: ISO-on-TCP S7 clients to the controllers behind the converter.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver_host/driver_api.h"
#include "driver_host/registry_setting.h"
#include "gateway/config/config_file.h"
#include "gateway/config/gateway_options.h"
#include "gateway/status/status_service.h"
#include "gateway/supervisor/supervisor.h"
#include "gateway/system/net_system.h"
#include "gateway/system/service.h"
#include "gateway/worker/client_session.h"
#include "gateway/worker/spare_start.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  gw::GatewayOptions o;
  bool help = false;
  std::string error;
  // Workers get the file's options on their command line, not the file.
  if (!gw::expandConfigFile({argv + 1, argv + argc}, args, error) ||
      !gw::parseGatewayArgs(args, o, help, error)) {
    std::fprintf(stderr, "zorv_gateway: %s\n", error.c_str());
    return 2;
  }
  if (help) {
    std::fputs(gw::gatewayHelp().c_str(), stdout);
    return 0;
  }
  if (!gw::sys::startup(error)) {
    std::fprintf(stderr, "zorv_gateway: %s\n", error.c_str());
    return 1;
  }
  if (o.serveStatusProbe) return gw::runStatusProbe(o);
  if (o.serviceCommand == "--uninstall-service") return gw::uninstallService();
  if (o.serviceCommand == "--install-service") {
    std::vector<std::string> serviceArgs;
    for (const std::string& a : args)
      if (a != "--install-service") serviceArgs.push_back(a);
    return gw::installService(serviceArgs);
  }
  auto supervise = [&]() -> int {
    if (!o.converter.empty() && !host::setDriverSetting("ZORV_IP=" + o.converter, error)) {
      std::fprintf(stderr, "zorv_gateway: %s\n", error.c_str());
      return 1;
    }
    // Workers get the same options; the setting is written once, here.
    std::vector<std::string> workerArgs;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--converter") {
        ++i;
        continue;
      }
      if (args[i] == "--run-service") continue;
      workerArgs.push_back(args[i]);
    }
    return gw::superviseClients(o, workerArgs);
  };
  if (o.serviceCommand == "--run-service") return gw::runService(supervise);
  if (o.serveSocket.empty() && o.spareSocket.empty()) return supervise();

  const bool spare = !o.spareSocket.empty();
  gw::sys::Socket socket = gw::sys::socketFromText(spare ? o.spareSocket : o.serveSocket);
  if (socket == gw::sys::kNoSocket) {
    std::fprintf(stderr, "zorv_gateway: bad %s %s\n", spare ? "--spare-socket" : "--serve-socket",
                 spare ? o.spareSocket.c_str() : o.serveSocket.c_str());
    return 2;
  }
  host::LoadedLibrary library;
  host::DriverApi api;
  if (!host::loadDriver(library, o.driverPath, api, error)) {
    std::fprintf(stderr, "zorv_gateway[%d] client %s: failed: %s\n", gw::sys::processId(),
                 o.peer.c_str(), error.c_str());
    gw::sys::closeSocket(socket);
    return 1;
  }
  int status = spare ? gw::serveSpare(o, api, socket) : gw::serveClient(o, api, socket);
  std::fflush(stderr);
  // The driver keeps its link form until unload; leave without unloading it,
  // as the S7-online layer's process does.
  std::_Exit(status);
}
