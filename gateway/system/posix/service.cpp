#include "gateway/system/service.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

namespace sys {

std::string processAccount() {
  const uid_t uid = geteuid();
  // A dynamic user of systemd has its name through nss-systemd; without
  // that module only the number is known.
  const passwd* user = getpwuid(uid);
  const std::string number = "uid " + std::to_string(uid);
  return user ? "user " + std::string(user->pw_name) + " (" + number + ")" : number;
}

}  // namespace sys

}  // namespace gw
