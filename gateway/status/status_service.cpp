#include "gateway/status/status_service.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "driver_host/library_loader.h"
#include "gateway/access/address_rule.h"
#include "gateway/status/status_board.h"
#include "gateway/status/status_http.h"
#include "gateway/status/status_probe.h"
#include "gateway/status/status_render.h"
#include "gateway/status/status_report.h"
#include "gateway/system/process.h"

namespace gw {

namespace {

constexpr int kProbeEverySeconds = 10;
constexpr int kPageRefreshSeconds = 5;

std::int64_t nowUnix() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

struct StatusService::State : StatusPages {
  explicit State(const GatewayOptions& o)
      : options(o), board(o.converter, o.listenAddress + ":" + std::to_string(o.port)) {}
  GatewayOptions options;
  std::mutex lock;
  StatusBoard board;
  StatusInbox inbox;
  host::LoadedLibrary http;

  // The page names the controllers' clients: the same --allow as theirs.
  bool allowed(const std::string& remoteAddress) override {
    auto address = parseIPv4(remoteAddress);
    return address && (options.allow.empty() || anyRuleMatches(options.allow, *address));
  }

  bool page(const std::string& path, std::string& body, std::string& type) override {
    std::lock_guard<std::mutex> g(lock);
    if (path == "/") {
      body = statusPage(board.snapshot(), nowUnix(), kPageRefreshSeconds);
      type = "text/html; charset=utf-8";
    } else if (path == "/status.json") {
      body = statusJson(board.snapshot(), nowUnix());
      type = "application/json";
    } else if (path == "/metrics") {
      body = statusMetrics(board.snapshot());
      type = "text/plain; version=0.0.4";
    } else {
      return false;
    }
    return true;
  }

  void readReports() {
    std::string line;
    for (;;) {
      if (!inbox.receive(line, 1000)) continue;
      std::lock_guard<std::mutex> g(lock);
      board.applyReport(line, nowUnix());
    }
  }

  void probeNow() {
    std::string output;
    // Bounded: the probe writes a line per live station at most.
    sys::runSelf({"--serve-status-probe", "--driver", options.driverPath}, output, 16384);
    const ConverterFacts facts = readProbeAnswer(output, nowUnix());
    std::lock_guard<std::mutex> g(lock);
    board.setProbe(facts);
  }

  void probeForever() {
    for (;;) {
      probeNow();
      std::this_thread::sleep_for(std::chrono::seconds(kProbeEverySeconds));
    }
  }
};

StatusService::StatusService(const GatewayOptions& o) : state_(std::make_shared<State>(o)) {}
StatusService::~StatusService() = default;

bool StatusService::start(std::string& error) {
  const GatewayOptions& o = state_->options;
  if (o.statusAddress.empty()) return true;
  if (state_->inbox.port() == 0) {
    error = "--status: no loopback port for the workers' reports";
    return false;
  }
  if (!state_->http.open(sys::besideProgram(ZORV_STATUS_MODULE_NAME))) {
    error = "--status: no HTTP server in this build (" + state_->http.error() + ")";
    return false;
  }
  auto startHttp = reinterpret_cast<StartStatusHttp>(state_->http.symbol(kStartStatusHttp));
  char why[200] = "";
  if (!startHttp ||
      !startHttp(state_.get(), o.statusAddress.c_str(), o.statusPort, why, sizeof why)) {
    error = std::string("--status: ") + (startHttp ? why : "the HTTP module has no entry");
    return false;
  }
  std::shared_ptr<State> s = state_;
  std::thread([s] { s->readReports(); }).detach();
  std::thread([s] { s->probeForever(); }).detach();
  std::fprintf(stderr, "zorv_gateway[%d]: status page on http://%s:%d/\n", sys::processId(),
               o.statusAddress.c_str(), o.statusPort);
  return true;
}

std::vector<std::string> StatusService::workerArgs() const {
  if (state_->options.statusAddress.empty()) return {};
  return {"--status-report", std::to_string(state_->inbox.port())};
}

void StatusService::clientStarted(const std::string& peer) {
  std::lock_guard<std::mutex> g(state_->lock);
  state_->board.clientStarted(peer, nowUnix());
}

void StatusService::clientEnded(const std::string& peer) {
  std::lock_guard<std::mutex> g(state_->lock);
  state_->board.clientEnded(peer);
}

void StatusService::clientLine(const std::string& line, const std::string& failure) {
  std::lock_guard<std::mutex> g(state_->lock);
  state_->board.logLine(line, nowUnix());
  if (!failure.empty()) state_->board.refused(endReason(failure));
}

void StatusService::workerFailed() {
  std::lock_guard<std::mutex> g(state_->lock);
  state_->board.workerFailed();
}

}  // namespace gw
