// zorv_fault_proxy: a relay between the driver and the converter that
// breaks the link on command, for tests that need a converter or a cable
// that misbehaves in real time.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>

#include "tools/fault_proxy/control.h"
#include "tools/fault_proxy/fault_command.h"
#include "tools/fault_proxy/fault_plan.h"
#include "tools/fault_proxy/proxy_options.h"
#include "tools/fault_proxy/relay.h"

namespace {

// onSignal writes to gWake[1], and the main loop polls gWake[0] as its first entry.
int gWake[2] = {-1, -1};

// Only what is safe in a signal handler: one byte into the wake pipe.
void onSignal(int) {
  const char b = 1;
  // The result is ignored; the pipe is non-blocking, so a full pipe cannot hang the handler.
  [[maybe_unused]] const ssize_t n = write(gWake[1], &b, 1);
}

std::uint64_t steadyMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorv::proxy;
  ProxyOptions options;
  bool help = false;
  std::string error;
  if (!parseOptions(argc, argv, options, help, error)) {
    std::fprintf(stderr, "zorv_fault_proxy: %s\n", error.c_str());
    return 2;
  }
  if (help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }

  FaultPlan plan;
  Relay relay(options, plan);
  Control control;
  // If pipe2 fails, error stays empty, which the message below tells apart from a relay or control
  // failure.
  if (pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0 || !relay.open(error) ||
      !control.open(options.listen, options.controlPort, error)) {
    std::fprintf(stderr, "zorv_fault_proxy: %s\n", error.empty() ? "no wake pipe" : error.c_str());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // Writes to a closed peer then fail with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Random faults are always logged: the log tells a failed test what hit it.
  auto run = [&](const Command& c, bool random) {
    // Every command, typed or random, goes through apply with the current time; resetAll is the
    // one effect the relay must act on itself.
    if (plan.apply(c, steadyMs()) == Effect::resetAll) relay.resetAll();
    if (random || options.verbose)
      std::fprintf(stderr, "zorv_fault_proxy: %s %s\n", random ? "random" : "command",
                   formatCommand(c).c_str());
  };
  auto handle = [&](const std::string& line) -> std::string {
    Command c;
    std::string why;
    if (!parseCommand(line, c, why)) return "error " + why;
    run(c, false);
    if (c.verb == Verb::status)
      return "ok status " + relay.status() + " random=" + std::to_string(plan.randomFaults()) +
             " edited=" + std::to_string(plan.answersEdited());
    return "ok " + formatCommand(c);
  };

  // The ready file and the ready line come only after every port listens, so a test can wait on
  // either.
  if (!options.readyFile.empty()) std::ofstream(options.readyFile) << "ready\n";
  std::fputs("ready\n", stdout);
  std::fflush(stdout);

  std::vector<pollfd> fds;
  for (;;) {
    std::uint64_t now = steadyMs();
    // Every random fault already due runs before polling; due moves the next moment forward each
    // time, which ends this loop.
    for (Command c; plan.due(now, c);) run(c, true);
    fds.clear();
    fds.push_back({gWake[0], POLLIN, 0});
    relay.collect(fds, now);
    // The wake pipe sits at index 0, the relay's entries start at 1 and the control's after them;
    // each serve call is given its start.
    const std::size_t controlFirst = fds.size();
    control.collect(fds);

    int timeout = -1;
    for (std::uint64_t at : {relay.nextWake(now), plan.nextRandom()}) {
      if (at == 0) continue;
      // Waits are capped at 60 s, and a past moment gives 0 so poll returns at once; with no
      // moment at all, timeout stays -1 and poll waits for activity.
      const int wait = at <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(at - now, 60000));
      if (timeout < 0 || wait < timeout) timeout = wait;
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    // Any readiness on the wake pipe means a signal arrived, which ends the loop.
    if (fds[0].revents != 0) break;  // SIGTERM or SIGINT
    now = steadyMs();
    relay.serve(fds, 1, now);
    control.serve(fds, controlFirst, handle);
  }
  return 0;
}
