// The driver's part of the bench as a program of its own, for the Windows
// build under Wine: the Linux bench starts it, reads its lines and measures
// its process.
//   zorv_bench_driver.exe --library Z:\...\ZORV_MPI.dll --address 127.0.6.61
//                         [--size 16] [--iterations 200] [--idle-seconds 5]
//   zorv_bench_driver.exe --idle-floor SECONDS   (see idle_floor_win32.h)
// Lines: "rt CHANNEL MS MS ...", "idle-begin", "idle-end", "error TEXT", "done".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/driver_rounds.h"
#include "bench/idle_floor_win32.h"

namespace {

class LineReport : public bench::DriverReport {
 public:
  void roundTrips(int channel, const std::vector<double>& ms) override {
    std::printf("rt %d", channel);
    for (double v : ms) std::printf(" %.4f", v);
    std::printf("\n");
    std::fflush(stdout);
  }
  void idleBegins() override { line("idle-begin"); }
  void idleEnds() override { line("idle-end"); }
  void failed(const std::string& why) override { line("error " + why); }

 private:
  static void line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--idle-floor") {
    bench::runIdleFloor(std::atof(argv[2]));
    std::printf("done\n");
    return 0;
  }
  bench::DriverOptions o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--library") o.library = v;
    if (a == "--address") o.address = v;
    if (a == "--size") o.size = std::atoi(v);
    if (a == "--iterations") o.iterations = std::atoi(v);
    if (a == "--idle-seconds") o.idleSeconds = std::atof(v);
  }
  LineReport report;
  if (o.library.empty() || o.address.empty()) {
    report.failed("--library and --address are needed");
    return 2;
  }
  const bool ok = bench::runDriver(o, report);
  if (ok) std::printf("done\n");
  std::fflush(stdout);
  return ok ? 0 : 1;
}
