#pragma once
#include <arpa/inet.h>

#include <string>

// The test tools listen and dial on this machine only.
namespace zorv::tools {

// True for dotted IPv4 addresses inside 127.0.0.0/8.
inline bool isLoopbackAddress(const std::string& address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace zorv::tools
