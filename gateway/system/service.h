#pragma once
#include <functional>
#include <string>
#include <vector>

// The gateway as a Windows service: registered with the service control
// manager with the options it was installed with, run under it, stopped by
// it together with its workers. On other systems these commands say where
// to look instead.
namespace gw {

// --install-service: registers this program to run with args (the install
// option itself left out) when the service starts. Returns the exit status.
int installService(const std::vector<std::string>& args);
// --uninstall-service: stops the service when it runs and removes it.
int uninstallService();
// --run-service: what the control manager starts. serve() runs the gateway
// (it does not return); stopping the service ends it and every worker.
int runService(const std::function<int()>& serve);

namespace sys {
// This process's account, for messages: "user NAME (uid N)", or
// "DOMAIN\\name" (its SID when it has no name) on Windows.
std::string processAccount();
}  // namespace sys

}  // namespace gw
