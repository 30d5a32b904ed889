#include "gateway/config/start_check.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "driver_host/driver_api.h"
#include "gateway/system/notify.h"
#include "gateway/system/process.h"

namespace gw {

namespace {

// Where the driver's path came from, in front of a reason about it.
std::string driverSource(const GatewayOptions& o, const ConfigLines& lines) {
  const auto line = lines.find("driver");
  if (line != lines.end()) return line->second + ": driver = " + o.driverPath;
  if (o.driverPath == defaultDriverPath()) return "the driver beside the program, " + o.driverPath;
  return "--driver " + o.driverPath;
}

}  // namespace

std::string readDriverCheck(const std::string& output) {
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "loaded") return {};
    if (line.rfind("problem=", 0) == 0) return line.substr(8);
  }
  return "the check ended without an answer (it may have crashed loading the driver)";
}

std::string startRefusal(const GatewayOptions& o, const ConfigLines& lines) {
  std::string output;
  // Bounded: a loader's message is a line or two.
  if (!sys::runSelf({"--check-driver", "--driver", o.driverPath}, output, 4096))
    return driverSource(o, lines) + ": cannot start the driver's check";
  const std::string why = readDriverCheck(output);
  return why.empty() ? why : driverSource(o, lines) + ": does not load: " + why;
}

int runStartCondition(bool parsed, const GatewayOptions& o,
                      const std::vector<std::string>& commandLine) {
  constexpr int kStart = 0, kSkip = 1;
  if (!parsed || !o.converter.empty()) return kStart;
  std::string file = "the command line";
  for (std::size_t i = 0; i + 1 < commandLine.size(); ++i)
    if (commandLine[i] == "--config") file = commandLine[i + 1];
  // The driver's own default is its factory address, never this site's.
  std::fprintf(stderr,
               "%s%s names no converter: set converter = \"ADDRESS\" there to start the "
               "gateway\n",
               sys::logTag(": ", false).c_str(), file.c_str());
  return kSkip;
}

int runDriverCheck(const GatewayOptions& o) {
  host::LoadedLibrary library;
  host::DriverApi api;
  std::string error;
  const bool loaded = host::loadDriver(library, o.driverPath, api, error);
  if (loaded) {
    std::puts("loaded");
  } else {
    for (char& c : error)
      if (c == '\n' || c == '\r') c = ' ';
    std::printf("problem=%s\n", error.c_str());
  }
  std::fflush(stdout);
  // Without unloading, as a worker leaves: the driver keeps its link form
  // until then.
  std::_Exit(loaded ? 0 : 1);
}

}  // namespace gw
