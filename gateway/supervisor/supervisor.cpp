#include "gateway/supervisor/supervisor.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "driver_host/registry_setting.h"
#include "gateway/access/address_rule.h"
#include "gateway/status/status_service.h"
#include "gateway/supervisor/admission.h"
#include "gateway/supervisor/spare_pool.h"
#include "gateway/supervisor/worker_end.h"
#include "gateway/system/notify.h"
#include "gateway/system/process.h"
#include "gateway/system/stream_socket.h"
#include "gateway/system/worker_process.h"

namespace gw {

namespace {

constexpr std::uint32_t kFirstListenPauseMs = 1000;
constexpr std::uint32_t kLongestListenPauseMs = 30000;

// A worker gets the supervisor's options but those that are the
// supervisor's alone: the converter's setting is written once, here, and a
// worker runs under no service control manager.
std::vector<std::string> workerArgsOf(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--converter") {
      ++i;
      continue;
    }
    if (args[i] != "--run-service") out.push_back(args[i]);
  }
  return out;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The supervisor's state: its listener, its clients' workers, its spares and
// its status page. One per process, on the thread that runs it.
class Supervisor {
 public:
  Supervisor(const GatewayOptions& o, const std::vector<std::string>& args,
             const ConfigLines& lines)
      : o_(o),
        lines_(lines),
        args_(workerArgsOf(args)),
        status_(o),
        admission_(o),
        // Spares are kept beside the clients' workers and counted by neither
        // limit.
        spares_(table_, joined(args_, status_.workerArgs()), o.spareWorkers, o.verbose) {}
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  int run();

 private:
  int start();
  std::string sourceOf(const char* key, const std::string& value) const;
  void takeNews();
  void processEnded(int id, const sys::WorkerEnd& end);
  void serve(sys::Socket client, const std::string& peer);
  int startWorker(sys::Socket client, const std::string& peer, bool readOnly);
  void logClient(const std::string& peer, const char* fmt, ...);
  void tellManager();

  const GatewayOptions& o_;
  const ConfigLines& lines_;
  const std::vector<std::string> args_;  // the workers'
  StatusService status_;
  Admission admission_;
  sys::WorkerTable table_;
  SparePool spares_;
  std::vector<ClientWorker> workers_;
  sys::Socket listener_ = sys::kNoSocket;
  bool toldReady_ = false;
  std::string toldStatus_;
};

// A service manager waiting for the start hears READY=1 once clients can be
// served at once: the gateway listens and its first spare has the driver
// open (a failed start has failed its command before then). STATUS= follows
// the clients served.
void Supervisor::tellManager() {
  if (!toldReady_ && o_.spareWorkers > 0 && spares_.ready() == 0) return;
  char text[160];
  std::snprintf(text, sizeof text, "STATUS=listening on %s:%d, %zu client(s) served now",
                o_.listenAddress.c_str(), o_.port, workers_.size());
  if (toldReady_ && toldStatus_ == text) return;
  toldStatus_ = text;
  sys::notifyServiceManager(toldReady_ ? toldStatus_ : "READY=1\n" + toldStatus_);
  toldReady_ = true;
}

void Supervisor::logClient(const std::string& peer, const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  std::fprintf(stderr, "%sclient %s: %s\n", sys::logTag(" ").c_str(), peer.c_str(), text);
  std::fflush(stderr);
  const std::string line = std::string("client ") + peer + ": " + text;
  status_.clientLine(line, std::strncmp(text, "failed: ", 8) == 0 ? text : "");
}

// Where an address to listen on came from, in front of why it cannot be
// bound: the file's line, or the command line's option.
std::string Supervisor::sourceOf(const char* key, const std::string& value) const {
  const auto line = lines_.find(key);
  if (line != lines_.end()) return line->second + ": " + key + " = " + value;
  return std::string("--") + key + " " + value;
}

// Both listeners, the status page's first. An address that cannot be bound
// (not this machine's, or a port it may not take) is a fault of the
// configuration: exit 2 with its line. A port that another socket holds may
// be passing (an old gateway still ending): tried again with a growing
// pause, with one line for the whole wait.
int Supervisor::start() {
  std::string error;
  sys::ListenFault fault = sys::ListenFault::none;
  bool statusUp = false;
  std::uint32_t pauseMs = 0;
  for (;;) {
    if (!statusUp) statusUp = status_.start(error, fault);
    if (statusUp) {
      listener_ = sys::listenOn(o_.listenAddress, o_.port, error, &fault);
      if (listener_ != sys::kNoSocket) break;
    }
    const std::string source =
        !statusUp ? sourceOf("status", o_.statusAddress + ":" + std::to_string(o_.statusPort))
        : lines_.count("port") && !lines_.count("listen")
            ? sourceOf("port", std::to_string(o_.port))
            : sourceOf("listen", o_.listenAddress);
    if (fault == sys::ListenFault::none) {
      std::fprintf(stderr, "%s%s\n", sys::logTag(": ", false).c_str(), error.c_str());
      return 1;
    }
    if (fault == sys::ListenFault::cannotBind) {
      std::fprintf(stderr, "%s%s: %s\n", sys::logTag(": ", false).c_str(), source.c_str(),
                   error.c_str());
      return 2;
    }
    if (pauseMs == 0) {
      std::fprintf(stderr,
                   "%s%s: %s; trying again, every %u s at first and at most every %u s, until "
                   "it is free\n",
                   sys::logTag(": ", false).c_str(), source.c_str(), error.c_str(),
                   kFirstListenPauseMs / 1000, kLongestListenPauseMs / 1000);
      std::fflush(stderr);
      sys::notifyServiceManager("STATUS=waiting for a port another program holds: " + error);
      pauseMs = kFirstListenPauseMs;
    } else {
      pauseMs = std::min(pauseMs * 2, kLongestListenPauseMs);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  std::fprintf(stderr, "%slistening on %s:%d, driver %s, at most %d clients, %d per address%s\n",
               sys::logTag().c_str(), o_.listenAddress.c_str(), o_.port, o_.driverPath.c_str(),
               o_.maxClients, o_.maxClientsPerAddress,
               o_.allow.empty() ? "" : ", allowed addresses only");
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  std::fflush(stderr);
  return 0;
}

// Slots go by client connections, not by worker processes: a worker cleans
// up the driver for a while after its client has left, and that client's
// slot is free from the moment its connection ended.
void Supervisor::takeNews() {
  sys::WorkerNews news;
  sys::checkWorkers(table_, news);
  for (int id : news.connectionsEnded)
    for (ClientWorker& w : workers_)
      if (w.id == id) {
        w.connected = false;
        status_.clientEnded(w.peer);
      }
  for (const auto& [id, end] : news.processesEnded) processEnded(id, end);
}

void Supervisor::processEnded(int id, const sys::WorkerEnd& end) {
  if (spares_.processEnded(id, end)) return;
  auto it = std::find_if(workers_.begin(), workers_.end(),
                         [&](const ClientWorker& w) { return w.id == id; });
  if (it == workers_.end()) return;
  // Exit 0 and 1 are the worker's own: it has written its client's line.
  const std::string reason = workerEndReason(end);
  if (!reason.empty()) {
    logClient(it->peer, "failed: %s", reason.c_str());
    status_.workerFailed();
  }
  status_.clientEnded(it->peer);
  workers_.erase(it);
}

int Supervisor::run() {
  if (const int failed = start()) return failed;
  for (;;) {
    takeNews();
    std::string peer;
    // Clients already waiting go before new spares: a spare's start is a
    // process start, which takes a while under Wine. Short: a worker that
    // died without closing its client's connection is closed by us when it
    // is reaped here.
    sys::Socket client = sys::acceptClient(listener_, 0, peer);
    if (client == sys::kNoSocket) {
      spares_.fill();
      tellManager();
      client = sys::acceptClient(listener_, 100, peer);
    }
    if (client != sys::kNoSocket) serve(client, peer);
  }
}

void Supervisor::serve(sys::Socket client, const std::string& peer) {
  const auto address = peerAddress(peer);
  std::string refused = admission_.addressRefusal(address);
  if (refused.empty()) {
    if (sys::clientAlreadyGone(client)) {
      logClient(peer, "closed: client left before it was served");
      sys::closeSocket(client);
      return;
    }
    takeNews();
    refused = admission_.limitRefusal(workers_, *address);
  }
  if (!refused.empty()) {
    logClient(peer, "failed: refused, %s", refused.c_str());
    sys::closeSocket(client);
    return;
  }
  const bool readOnly = !o_.readOnly && anyRuleMatches(o_.readOnlyFrom, *address);
  int id = spares_.take(client, peer, readOnly);
  const bool spare = id != 0;
  if (!spare) id = startWorker(client, peer, readOnly);
  if (id == 0) return;
  workers_.push_back({id, peer, *address, true});
  status_.clientStarted(peer);
  if (o_.verbose)
    logClient(peer, "worker %d %s%s", id, spare ? "(spare) taken" : "started",
              readOnly || o_.readOnly ? ", read-only" : "");
}

// A worker of its own for the client, when no spare took it: its id, or 0
// (logged; the client's socket is closed).
int Supervisor::startWorker(sys::Socket client, const std::string& peer, bool readOnly) {
  std::vector<std::string> args = args_;
  args.insert(args.end(), {"--peer", peer});
  if (readOnly) args.push_back("--read-only");
  args = joined(args, status_.workerArgs());
  std::string error;
  const int id = sys::spawnWorker(table_, args, client, error);
  if (id == 0) logClient(peer, "failed: no worker: %s", error.c_str());
  return id;
}

}  // namespace

int superviseClients(const GatewayOptions& o, const std::vector<std::string>& args,
                     const ConfigLines& lines) {
  std::string error;
  if (!o.converter.empty() && !host::setDriverSetting("ZORV_IP=" + o.converter, error)) {
    std::fprintf(stderr, "%s%s\n", sys::logTag(": ", false).c_str(), error.c_str());
    return 1;
  }
  Supervisor supervisor(o, args, lines);
  return supervisor.run();
}

}  // namespace gw
