/*
 * Reads the proxy's command line into ProxyOptions and then checks it as a whole. Both addresses
 * must be given, must be loopback and must differ, and the control port may clash with none of the
 * converter's ports. proxyPorts derives those ports from the stations; parseOptions and the relay
 * both use it, so the check and the listeners agree. helpText joins the option text with the
 * command list from commandHelp.
 */
#include "tools/fault_proxy/proxy_options.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tools/fault_proxy/fault_command.h"
#include "tools/tool_options/loopback_address.h"
#include "tools/tool_options/option_walk.h"

namespace zorv::proxy {
namespace {

// Station s is served on port kPortBase + s, so stations 0..254 give ports 256..510.
constexpr int kPortBase = 256;

// Base 10 only, and the whole word must be a number within lo..hi; an empty word fails before
// strtol is called.
bool number(const std::string& w, long lo, long hi, int& out) {
  if (w.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(w.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

std::vector<int> proxyPorts(const ProxyOptions& o) {
  std::vector<int> ports;
  // Stations come first in their given order, then kInfoPort; the default stations {2} give 258
  // and 511.
  for (int s : o.stations) ports.push_back(kPortBase + s);
  ports.push_back(kInfoPort);
  return ports;
}

bool parseOptions(int argc, const char* const* argv, ProxyOptions& o, bool& help,
                  std::string& error) {
  // --help returns true at once, before the checks below, so --help alone needs no addresses.
  help = false;
  tools::OptionWalk walk(argc, argv);
  std::string arg;
  while (walk.next(arg)) {
    auto value = [&](std::string& out) { return walk.value(out, error); };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      help = true;
      return true;
    } else if (arg == "--listen") {
      if (!value(o.listen)) return false;
    } else if (arg == "--target") {
      if (!value(o.target)) return false;
    } else if (arg == "--stations") {
      if (!value(v)) return false;
      // A later --stations replaces the earlier list rather than adding to it.
      o.stations.clear();
      std::istringstream in(v);
      // Each comma-separated part is checked: an empty part, as in 2,,3, fails as a bad station,
      // and an empty value leaves the list empty and fails below.
      for (std::string part; std::getline(in, part, ',');) {
        int s = 0;
        // 255 would be port 511, the information port itself.
        if (!number(part, 0, 254, s)) {
          error = "bad station: " + part;
          return false;
        }
        // Duplicates are dropped, so 2,2,5 gives {2, 5} and no port is listened on twice.
        if (std::find(o.stations.begin(), o.stations.end(), s) == o.stations.end())
          o.stations.push_back(s);
      }
      if (o.stations.empty()) {
        error = "--stations needs at least one station";
        return false;
      }
    } else if (arg == "--control") {
      // 0 is not accepted here; the default 0 stands for no control port.
      if (!value(v) || !number(v, 1, 65535, o.controlPort)) {
        error = "bad --control port";
        return false;
      }
    } else if (arg == "--ready-file") {
      if (!value(o.readyFile)) return false;
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else {
      error = "unknown option: " + arg;
      return false;
    }
  }
  // Checked only after every option is read, so the order of options on the command line does not
  // matter.
  if (o.listen.empty() || o.target.empty()) {
    error = "--listen and --target are both needed";
    return false;
  }
  if (!tools::isLoopbackAddress(o.listen) || !tools::isLoopbackAddress(o.target)) {
    error = "--listen and --target must be loopback addresses (127.x.y.z)";
    return false;
  }
  // The proxy listens and dials on the same port numbers, so equal addresses would make it dial
  // its own listeners.
  if (o.listen == o.target) {
    error = "--listen and --target must differ: the ports are the same";
    return false;
  }
  // For example, --stations 2 --control 258 fails, since station 2 is served on 258.
  for (int port : proxyPorts(o)) {
    if (port == o.controlPort) {
      error = "--control port " + std::to_string(port) + " is one of the converter's";
      return false;
    }
  }
  return true;
}

std::string helpText() {
  return std::string(
             "usage: zorv_fault_proxy --listen ADDR --target ADDR [--stations LIST]\n"
             "                        [--control PORT] [--ready-file FILE] [--verbose]\n"
             "\n"
             "A TCP relay that stands between the driver and the converter (or its\n"
             "simulator) and breaks the link on command. It listens on ADDR at the\n"
             "converter's ports (256 + station for each station, and 511) and passes\n"
             "each connection on to the same port at the target address. Both are\n"
             "loopback addresses; it binds and dials nothing else.\n"
             "\n"
             "  --listen ADDR       where the driver connects (its ZORV_IP)\n"
             "  --target ADDR       where zorv_converter_sim --address listens\n"
             "  --stations LIST     comma-separated stations 0..254 (default 2)\n"
             "  --control PORT      also take commands on ADDR:PORT, one reply line per\n"
             "                      command line, any number of connections\n"
             "  --ready-file FILE   written with \"ready\" once every port listens\n"
             "  --verbose           one line on stderr per connection and command\n"
             "                      (random faults are logged there always)\n"
             "\n"
             "Commands come one per line on stdin (and on the control port); each is\n"
             "acknowledged with one line, on stdout for stdin: \"ok COMMAND\" once it is\n"
             "in force, or \"error REASON\". \"ready\" goes to stdout once every port\n"
             "listens. The end of stdin ends nothing; SIGTERM or SIGINT end the proxy.\n"
             "\n"
             "Commands (MS: milliseconds):\n") +
         commandHelp() +
         "\n"
         "Example:\n"
         "  zorv_converter_sim --address 127.0.0.3 --stations 2 &\n"
         "  zorv_fault_proxy --listen 127.0.0.2 --target 127.0.0.3 --stations 2\n"
         "  stall 15000\n"
         "  ok stall 15000\n";
}

}  // namespace zorv::proxy
