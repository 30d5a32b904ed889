#include "gateway/system/service.h"

#include <cstdio>

namespace gw {

namespace {

int onlyOnWindows(const char* what) {
  std::fprintf(stderr,
               "zorv_gateway: %s is for Windows; on Linux run the gateway under systemd "
               "(see the README)\n",
               what);
  return 2;
}

}  // namespace

int installService(const std::vector<std::string>&) {
  return onlyOnWindows("--install-service");
}
int uninstallService() {
  return onlyOnWindows("--uninstall-service");
}
int runService(const std::function<int()>&) {
  return onlyOnWindows("--run-service");
}

}  // namespace gw
