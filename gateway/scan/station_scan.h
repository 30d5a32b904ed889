#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "driver_host/driver_api.h"
#include "gateway/worker/driver_channel.h"

// What is on the bus behind the converter, through the driver: the bus mode
// and the live stations from the converter's information query and, when
// asked, each live station's module identification through connect, Setup
// Communication and an SZL read.
namespace gw {

struct ScanOptions {
  bool identify = false;
  std::uint32_t limitMs = 16000;  // every wait for the driver
};

// What the scan found, for a caller that wants it as data.
struct BusFacts {
  std::string busMode;
  int ownAddress = -1;  // none marked
  std::vector<int> live;
};

// Prints the scan; returns 0, or 1 when the converter could not be asked.
// facts, when given, is filled once the converter answered.
int scanStations(const host::DriverApi& api, const ScanOptions& options, std::ostream& out,
                 std::ostream& err, BusFacts* facts = nullptr);

}  // namespace gw
