#pragma once
#include <string>

// Counts the heap allocations of this process (malloc, calloc, realloc and
// operator new), each put down to the driver library, the platform library
// or the rest (the bench and the host side it drives the driver with) by the innermost caller on
// the stack that lies in one of them. Linux builds without sanitizers only.
namespace bench {

struct AllocCounts {
  long long driver = 0, platform = 0, other = 0;
};

// False where allocations cannot be counted (sanitizer builds).
bool allocCountingAvailable();
// Learns where the two libraries lie; call after the driver is loaded.
void allocLocateLibraries(const std::string& driverPathPart, const std::string& platformPathPart);
void allocCountingOn(bool on);
AllocCounts allocCounts();

}  // namespace bench
