#include "gateway/system/notify.h"

#include "gateway/system/process.h"

namespace gw::sys {

// The service control manager hears from the service itself (service.cpp).
bool notifyServiceManager(const std::string&) {
  return false;
}

// The service's log stamps each line with the time alone.
std::string logTag(const char* separator, bool withPid) {
  if (!withPid) return std::string("zorv_gateway") + separator;
  return "zorv_gateway[" + std::to_string(processId()) + "]" + separator;
}

}  // namespace gw::sys
