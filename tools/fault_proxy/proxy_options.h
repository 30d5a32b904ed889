#pragma once
#include <string>
#include <vector>

// The fault proxy's command line. Both addresses, and the control port's,
// are loopback addresses: the proxy never binds or dials anything else.
namespace zorv::proxy {

// The converter's information service; every other port is a station's.
constexpr int kInfoPort = 511;

struct ProxyOptions {
  std::string listen;            // where the driver connects
  std::string target;            // where the converter (simulator) listens
  std::vector<int> stations{2};  // ports 256 + station, and always 511
  int controlPort = 0;           // 0: commands on stdin only
  std::string readyFile;
  bool verbose = false;
};

// The listening ports: 256 + each station, then the information port 511.
std::vector<int> proxyPorts(const ProxyOptions& o);

// Parses argv; help is set for --help. false with a reason otherwise.
bool parseOptions(int argc, const char* const* argv, ProxyOptions& o, bool& help,
                  std::string& error);

std::string helpText();

}  // namespace zorv::proxy
