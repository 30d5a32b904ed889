#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gateway/access/address_rule.h"
#include "gateway/access/station_rule.h"

namespace gw {

struct GatewayOptions {
  std::string listenAddress = "127.0.0.1";
  int port = 102;
  std::string driverPath;  // empty: ZORV_MPI next to the program
  std::string configFile;  // --config, for the status page (read before parsing)
  std::string converter;   // written to the driver's ZORV_IP when given
  StationRule rule;
  int maxClients = 16;
  int maxClientsPerAddress = 0;    // 0 until parsed: a quarter of maxClients, at least 1
  std::vector<AddressRule> allow;  // empty: every address (loopback or --allow-any)
  bool allowAny = false;
  std::vector<AddressRule> readOnlyFrom;  // their workers get --read-only
  bool verbose = false;
  // Jobs that may change a controller are answered with its protection error.
  bool readOnly = false;
  // Bound of every wait for the driver: above its own 13 s time-out answer.
  std::uint32_t answerLimitMs = 16000;
  // How long a new client has to send its connection request.
  std::uint32_t helloLimitMs = 10000;

  // --status ADDR:PORT: the status page, off when empty.
  std::string statusAddress;
  int statusPort = 0;
  // Internal: a worker's report port (--status-report); the probe process.
  int statusReportPort = 0;
  bool serveStatusProbe = false;
  // Internal: the service manager's check before a start (--start-condition).
  bool startCondition = false;
  // Internal: the start's driver check (--check-driver), a process that loads
  // the driver and says whether it could.
  bool checkDriver = false;
  // Internal: a spare started again after failed ones leaves its failure to
  // the supervisor's count instead of writing a line of its own.
  bool quietStart = false;
  // --install-service, --uninstall-service or --run-service (Windows).
  std::string serviceCommand;
  // Workers kept with the driver open before their client comes (each still
  // serves one client).
  int spareWorkers = 1;
  std::string spareSocket;  // set only in a spare worker

  // Set only in a worker started for one client.
  std::string serveSocket;
  std::string peer = "?";
};

// "FILE:LINE" of each key a configuration file set, by key.
using ConfigLines = std::map<std::string, std::string>;

// false with a reason on a usage error; help set for --help. lines, when
// given: where the file set its keys, for faults of the whole set.
bool parseGatewayArgs(const std::vector<std::string>& args, GatewayOptions& o, bool& help,
                      std::string& error, const ConfigLines* lines = nullptr);
// The options alone, without the checks of the whole set (defaults, where
// it may listen): a configuration file's lines are checked one by one.
bool readGatewayArgs(const std::vector<std::string>& args, GatewayOptions& o, bool& help,
                     std::string& error);
// Options the gateway gives its own processes (workers, spares, probes) and
// the service's commands: accepted on a command line, never in a file.
bool isInternalOption(const std::string& option);
// Options that may be given more than once, each adding to a list (a list
// in a file); every other one takes one value.
bool isRepeatableOption(const std::string& option);
std::string gatewayHelp();
std::string defaultDriverPath();

}  // namespace gw
