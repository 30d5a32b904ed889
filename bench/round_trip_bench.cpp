// Round trip of one Read Var through the driver library against the
// converter simulator, on channel 0 and on channel 1, beside the floor the
// driver's own waits impose; then the CPU the driver burns while idle.
// Run inside a private network namespace:
//   unshare -n sh -c 'ip link set lo up && build/linux/bench/zorv_bench'
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/end_to_end/child_process.h"
#include "tools/host_harness/answer_print.h"
#include "tools/host_harness/driver_api.h"
#include "tools/host_harness/host_session.h"
#include "tools/host_harness/registry_setting.h"
#include "tools/host_harness/request_blocks.h"
#include "tools/host_harness/s7_pdu.h"

namespace {

constexpr std::uint32_t kLimitMs = 20000;

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

struct Stats {
  double median, p95, min;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * (v.size() - 1) + 0.5)]; };
  return {at(0.5), at(0.95), v.front()};
}

bool expect(host::HostSession& s, std::size_t total, const char* what) {
  if (s.waitForAnswers(total, kLimitMs)) return true;
  std::fprintf(stderr, "zorv_bench: no answer to %s\n", what);
  return false;
}

// Opens a handle, binds its channel with an open request, connects station 2
// and stores a receive request. Returns the channel or -1.
int prepareChannel(host::HostSession& s, int& handle) {
  handle = s.openHandle();
  if (handle < 0) return -1;
  std::size_t n = s.answerCount();
  s.send(handle, host::openRequest());
  if (!expect(s, n + 1, "open")) return -1;
  int channel = s.answers()[n].bytes.at(host::kChannelAt);
  s.send(handle, host::connectRequest(channel, 2));
  if (!expect(s, n + 2, "connect") ||
      host::guessKind(s.answers()[n + 1].bytes) != host::AnswerKind::connect) {
    return -1;
  }
  s.send(handle, host::receiveRequest(channel));
  s.send(handle, host::sendRequest(channel, host::setupCommunication(1)));
  if (!expect(s, n + 4, "setup communication")) return -1;
  return channel;
}

// Time from handing the Read Var over until its data answer is fetched.
bool roundTrips(host::HostSession& s, int handle, int channel, int iterations,
                std::vector<double>& out) {
  for (int i = 0; i < iterations; ++i) {
    std::size_t n = s.answerCount();
    double t0 = nowMs();
    s.send(handle,
           host::sendRequest(channel, host::readVar(static_cast<std::uint16_t>(i), 1, 0, 16)));
    if (!expect(s, n + 2, "read var")) return false;
    out.push_back(nowMs() - t0);
    if (host::guessKind(s.answers()[n + 1].bytes) != host::AnswerKind::data) {
      std::fprintf(stderr, "zorv_bench: read %d ended in %s\n", i,
                   host::kindName(host::guessKind(s.answers()[n + 1].bytes)));
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = 200;
  double idleSeconds = 5;
  std::string address = "127.0.6.61";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--iterations") iterations = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--idle-seconds") idleSeconds = std::atof(argv[i + 1]);
    if (a == "--address") address = argv[i + 1];
  }
  // A private registry store and drive root, so the bench never touches the
  // machine's settings.
  char dir[] = "/tmp/zorv-bench-XXXXXX";
  if (!mkdtemp(dir)) return 2;
  std::string root = dir;
  setenv("ZORV_REGISTRY", (root + "/registry.sqlite").c_str(), 1);
  setenv("ZORV_DRIVE_ROOT", (root + "/drives").c_str(), 1);

  e2e::ChildProcess sim;
  if (!sim.start(
          {ZORV_SIM_PATH, "--address", address, "--stations", "2", "--ready-file", root + "/ready"},
          root + "/sim.log") ||
      !sim.waitForFile(root + "/ready", 10000)) {
    std::fprintf(stderr, "zorv_bench: the simulator did not start (see %s/sim.log)\n",
                 root.c_str());
    return 2;
  }
  std::string error;
  if (!host::setDriverSetting("ZORV_IP=" + address, error)) {
    std::fprintf(stderr, "zorv_bench: %s\n", error.c_str());
    return 2;
  }
  host::LoadedLibrary library;
  host::DriverApi api;
  if (!host::loadDriver(library, ZORV_MPI_PATH, api, error)) {
    std::fprintf(stderr, "zorv_bench: %s\n", error.c_str());
    return 2;
  }

  host::HostSession s(api);
  int h0 = -1, h1 = -1;
  int c0 = prepareChannel(s, h0);
  int c1 = prepareChannel(s, h1);
  if (c0 != 0 || c1 != 1) {
    std::fprintf(stderr, "zorv_bench: channels 0 and 1 not ready (%d, %d)\n", c0, c1);
    return 1;
  }
  std::vector<double> rt0, rt1;
  if (!roundTrips(s, h0, 0, iterations, rt0) || !roundTrips(s, h1, 1, iterations, rt1)) return 1;

  // Idle: the link form alive with both channels connected, nothing asked.
  double cpu0 = cpuMs(), wall0 = nowMs();
  s.pump(static_cast<std::uint32_t>(idleSeconds * 1000));
  double idleCpu = (cpuMs() - cpu0) / ((nowMs() - wall0) / 1000.0);

  Stats a = stats(rt0), b = stats(rt1);
  std::printf("Read Var of 16 bytes, %d round trips per channel, simulator on %s\n", iterations,
              address.c_str());
  std::printf("%-10s %10s %10s %10s %12s\n", "channel", "median ms", "p95 ms", "min ms",
              "floor ms");
  // The floor the driver's own waits set: the answer wait after the send
  // confirmation passes in steps of pumpWait(2); the answer is cut at the
  // next read or poll once the confirmation is fetched (poll every 1 ms on
  // channel 0, every 10 ms on channel 1); channel 1 then pauses 10 ms after
  // acknowledging the answer.
  std::printf("%-10d %10.2f %10.2f %10.2f %12s\n", 0, a.median, a.p95, a.min, "2..3");
  std::printf("%-10d %10.2f %10.2f %10.2f %12s\n", 1, b.median, b.p95, b.min, "12..22");
  std::printf("idle CPU with the link form alive: %.2f ms per second over %.1f s\n", idleCpu,
              idleSeconds);

  for (int h : {h0, h1}) {
    std::size_t n = s.answerCount();
    s.send(h, host::resetRequest(h));
    s.waitForAnswers(n + 2, kLimitMs);
    s.closeHandle(h);
  }
  sim.stop();
  std::fflush(stdout);
  _exit(0);
}
