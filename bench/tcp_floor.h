#pragma once
#include <string>
#include <vector>

// The floor: a plain TCP request/response pair on loopback with the same
// frame sizes as the driver's read, a server thread answering each request
// at once. What any TCP round trip costs on this machine.
namespace bench {

// Empty on failure.
std::vector<double> tcpFloor(const std::string& address, int requestBytes, int answerBytes,
                             int iterations);

}  // namespace bench
