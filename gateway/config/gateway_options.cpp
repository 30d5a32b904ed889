#include "gateway/config/gateway_options.h"

#include "gateway/access/number_text.h"
#include "gateway/system/process.h"

namespace gw {

std::string defaultDriverPath() {
  return sys::besideProgram(ZORV_DRIVER_FILE_NAME);
}

std::string gatewayHelp() {
  return "usage: zorv_gateway [options]\n"
         "Lets any S7 client that speaks ISO-on-TCP (RFC 1006) reach the controllers behind\n"
         "the Ethernet-to-MPI converter. Each client gets a worker process of its own that\n"
         "loads the ZORV_MPI driver and carries the client's S7 PDUs through it.\n"
         "\n"
         "  --listen ADDRESS     listen address (default 127.0.0.1; give 0.0.0.0 or a\n"
         "                       LAN address explicitly to serve other machines)\n"
         "  --port N             listen port (default 102)\n"
         "  --driver FILE        the driver library (default: ZORV_MPI next to this program)\n"
         "  --converter ADDRESS  write the converter's address into the driver's settings\n"
         "                       (ZORV_IP) before serving; otherwise they are left as they are\n"
         "  --station N          send every client to MPI station N (0..126)\n"
         "  --map TSAP=N         send clients calling TSAP (4 hex digits, e.g. 0102) to\n"
         "                       station N; RACK:SLOT=N matches any connection type\n"
         "                       (repeatable; beats --station)\n"
         "  --max-clients N      clients served at once (default 16); more are refused\n"
         "  --max-clients-per-address N\n"
         "                       clients served at once from one address (default a quarter\n"
         "                       of --max-clients, at least 1)\n"
         "  --allow CIDR         serve only clients from these addresses (a.b.c.d/n or one\n"
         "                       address; repeatable); others are closed at once\n"
         "  --allow-any          serve any address: needed to listen beyond loopback\n"
         "                       without --allow\n"
         "  --read-only          let reads, SZL reads and the clock through; every job that\n"
         "                       may change a controller (writes, downloads, deletes, start,\n"
         "                       stop, clock, passwords, anything unknown) gets the error a\n"
         "                       protected controller gives, and never reaches the driver\n"
         "  --read-only-from CIDR  the same for clients from these addresses only\n"
         "                       (repeatable)\n"
         "  --answer-limit-ms N  longest wait for the driver (default 16000, above its own\n"
         "                       13 s time-out answer)\n"
         "  --spare-workers N    workers kept ready with the driver open, so that a client\n"
         "                       is served without a process start and the driver's open\n"
         "                       (default 1; 0: start a worker per client)\n"
         "  --status ADDR:PORT   serve a status page (/), /status.json and /metrics there\n"
         "                       (e.g. 127.0.0.1:8102); beyond loopback it takes --allow or\n"
         "                       --allow-any, and --allow holds for it as for clients\n"
         "  --install-service    (Windows) register the gateway as the service zorv_gateway,\n"
         "                       started at boot with the other options given here\n"
         "  --uninstall-service  (Windows) stop and remove that service\n"
         "  --verbose            trace every connection step and every PDU both ways\n"
         "  --config FILE        read options from FILE (key = value, one a line; see the\n"
         "                       default file); options given here win over the file's\n"
         "  --help               this text\n"
         "\n"
         "Station rule: the called TSAP's second byte is rack * 32 + slot, and without\n"
         "--station or --map that number is the MPI station: rack 0 slot 2 reaches station 2,\n"
         "rack 0 slot 5 station 5. Values above 126 are refused.\n"
         "\n"
         "Listening beyond loopback (127.0.0.0/8) takes --allow or --allow-any.\n"
         "\n"
         "Every client that ends is logged in one line with its reason. \"ready\" goes to\n"
         "stdout once the gateway listens.\n";
}

bool readGatewayArgs(const std::vector<std::string>& args, GatewayOptions& o, bool& help,
                     std::string& error) {
  help = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    long n = 0;
    if (arg == "--help" || arg == "-h") {
      help = true;
      return true;
    } else if (arg == "--listen") {
      if (!value(o.listenAddress)) return false;
    } else if (arg == "--port") {
      if (!value(v) || !number(v, 1, 65535, n)) return error = "bad --port", false;
      o.port = static_cast<int>(n);
    } else if (arg == "--driver") {
      if (!value(o.driverPath)) return false;
    } else if (arg == "--converter") {
      if (!value(o.converter)) return false;
    } else if (arg == "--station") {
      if (!value(v) || !number(v, 0, kMaxStation, n)) return error = "bad --station", false;
      o.rule.fixedStation = static_cast<int>(n);
    } else if (arg == "--map") {
      if (!value(v)) return false;
      auto m = parseMapping(v, error);
      if (!m) return false;
      o.rule.mappings.push_back(*m);
    } else if (arg == "--max-clients") {
      if (!value(v) || !number(v, 1, 1000, n)) return error = "bad --max-clients", false;
      o.maxClients = static_cast<int>(n);
    } else if (arg == "--max-clients-per-address") {
      if (!value(v) || !number(v, 1, 1000, n))
        return error = "bad --max-clients-per-address", false;
      o.maxClientsPerAddress = static_cast<int>(n);
    } else if (arg == "--allow" || arg == "--read-only-from") {
      if (!value(v)) return false;
      auto rule = parseAddressRule(v, error);
      if (!rule) return error = arg + ": " + error, false;
      (arg == "--allow" ? o.allow : o.readOnlyFrom).push_back(*rule);
    } else if (arg == "--allow-any") {
      o.allowAny = true;
    } else if (arg == "--read-only") {
      o.readOnly = true;
    } else if (arg == "--answer-limit-ms") {
      if (!value(v) || !number(v, 100, 600000, n)) return error = "bad --answer-limit-ms", false;
      o.answerLimitMs = static_cast<std::uint32_t>(n);
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "--status") {
      if (!value(v)) return false;
      const auto colon = v.rfind(':');
      if (colon == std::string::npos || !parseIPv4(v.substr(0, colon)) ||
          !number(v.substr(colon + 1), 1, 65535, n))
        return error = "bad --status " + v + " (ADDR:PORT, e.g. 127.0.0.1:8102)", false;
      o.statusAddress = v.substr(0, colon);
      o.statusPort = static_cast<int>(n);
    } else if (arg == "--status-report") {
      if (!value(v) || !number(v, 1, 65535, n)) return error = "bad --status-report", false;
      o.statusReportPort = static_cast<int>(n);
    } else if (arg == "--serve-status-probe") {
      o.serveStatusProbe = true;
    } else if (arg == "--install-service" || arg == "--uninstall-service" ||
               arg == "--run-service") {
      o.serviceCommand = arg;
    } else if (arg == "--spare-workers") {
      if (!value(v) || !number(v, 0, 64, n)) return error = "bad --spare-workers", false;
      o.spareWorkers = static_cast<int>(n);
    } else if (arg == "--spare-socket") {
      if (!value(o.spareSocket)) return false;
    } else if (arg == "--serve-socket") {
      if (!value(o.serveSocket)) return false;
    } else if (arg == "--peer") {
      if (!value(o.peer)) return false;
    } else {
      error = "unknown argument " + arg + " (see --help)";
      return false;
    }
  }
  return true;
}

bool parseGatewayArgs(const std::vector<std::string>& args, GatewayOptions& o, bool& help,
                      std::string& error) {
  if (!readGatewayArgs(args, o, help, error)) return false;
  if (help) return true;
  if (o.driverPath.empty()) o.driverPath = defaultDriverPath();
  if (o.maxClientsPerAddress == 0)
    o.maxClientsPerAddress = o.maxClients / 4 > 1 ? o.maxClients / 4 : 1;
  error = listenRefusal(o.listenAddress, !o.allow.empty(), o.allowAny);
  if (!error.empty()) return false;
  if (!o.statusAddress.empty()) {
    error = listenRefusal(o.statusAddress, !o.allow.empty(), o.allowAny);
    if (!error.empty()) return error = "--status: " + error, false;
  }
  return true;
}

}  // namespace gw
