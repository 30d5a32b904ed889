#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The driver's part of the bench, the same on Linux and under Wine: load the
// library, connect channels 0 and 1 to the converter, time Read Var round
// trips, then leave the link form idle.
namespace bench {

struct DriverOptions {
  std::string library;  // path of ZORV_MPI
  std::string address;  // the converter (simulator) on loopback
  int size = 16;
  int iterations = 200;
  double idleSeconds = 5;
};

// Told what happened; the Linux run measures in-process, the Wine child
// prints lines for its parent.
class DriverReport {
 public:
  virtual ~DriverReport() = default;
  virtual void libraryLoaded() {}
  virtual void roundTripsBegin(int channel) { (void)channel; }
  virtual void roundTrips(int channel, const std::vector<double>& ms) = 0;
  virtual void idleBegins() = 0;
  virtual void idleEnds() = 0;
  virtual void failed(const std::string& why) = 0;
};

// Returns false after report.failed().
bool runDriver(const DriverOptions& o, DriverReport& report);

}  // namespace bench
