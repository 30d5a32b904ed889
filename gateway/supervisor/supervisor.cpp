#include "gateway/supervisor/supervisor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gateway/access/address_rule.h"
#include "gateway/system/net_system.h"
#include "gateway/supervisor/spare_pool.h"
#include "gateway/status/status_service.h"

namespace gw {

namespace {

struct Worker {
  int id;
  std::string peer;
  std::uint32_t address;
  bool connected;  // its client's connection has not ended yet
};

StatusService* status = nullptr;

void logClient(const std::string& peer, const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  std::fprintf(stderr, "zorv_gateway[%d] client %s: %s\n", sys::processId(), peer.c_str(), text);
  std::fflush(stderr);
  const std::string line = std::string("client ") + peer + ": " + text;
  status->clientLine(line, std::strncmp(text, "failed: ", 8) == 0 ? text : "");
}

// Slots go by client connections, not by worker processes: a worker cleans
// up the driver for a while after its client has left, and that client's
// slot is free from the moment its connection ended.
void takeNews(std::vector<Worker>& workers, SparePool& spares) {
  sys::WorkerNews news;
  sys::checkWorkers(news);
  for (int id : news.connectionsEnded)
    for (Worker& w : workers)
      if (w.id == id) {
        w.connected = false;
        status->clientEnded(w.peer);
      }
  for (const auto& [id, end] : news.processesEnded) {
    if (spares.processEnded(id, end)) continue;
    auto it =
        std::find_if(workers.begin(), workers.end(), [&](const Worker& w) { return w.id == id; });
    if (it == workers.end()) continue;
    // Exit 0 and 1 are the worker's own: it has written its client's line.
    const std::string reason = workerEndReason(end);
    if (!reason.empty()) {
      logClient(it->peer, "failed: %s", reason.c_str());
      status->workerFailed();
    }
    status->clientEnded(it->peer);
    workers.erase(it);
  }
}

// Empty when the client may have a worker; the refusal otherwise.
std::string refusal(const GatewayOptions& o, const std::vector<Worker>& workers,
                    std::uint32_t address) {
  int connected = 0;
  int fromAddress = 0;
  for (const Worker& w : workers) {
    if (!w.connected) continue;
    ++connected;
    if (w.address == address) ++fromAddress;
  }
  char text[160];
  if (connected >= o.maxClients) {
    std::snprintf(text, sizeof text, "%d clients served already (--max-clients)", connected);
    return text;
  }
  if (fromAddress >= o.maxClientsPerAddress) {
    std::snprintf(text, sizeof text,
                  "%d clients from this address served already (--max-clients-per-address)",
                  fromAddress);
    return text;
  }
  // Workers still cleaning up after their clients hold processes and memory;
  // bound them too.
  const int processLimit = 2 * o.maxClients;
  if (static_cast<int>(workers.size()) >= processLimit) {
    std::snprintf(text, sizeof text, "%d workers still running (twice --max-clients)",
                  static_cast<int>(workers.size()));
    return text;
  }
  return {};
}

}  // namespace

int superviseClients(const GatewayOptions& o, const std::vector<std::string>& args) {
  std::string error;
  StatusService statusService(o);
  status = &statusService;
  if (!statusService.start(error)) {
    std::fprintf(stderr, "zorv_gateway: %s\n", error.c_str());
    return 1;
  }
  sys::Socket listener = sys::listenOn(o.listenAddress, o.port, error);
  if (listener == sys::kNoSocket) {
    std::fprintf(stderr, "zorv_gateway: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr,
               "zorv_gateway[%d]: listening on %s:%d, driver %s, at most %d clients, %d per "
               "address%s\n",
               sys::processId(), o.listenAddress.c_str(), o.port, o.driverPath.c_str(),
               o.maxClients, o.maxClientsPerAddress,
               o.allow.empty() ? "" : ", allowed addresses only");
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<Worker> workers;
  // Spares are kept beside the clients' workers and counted by neither limit.
  std::vector<std::string> spareArgs = args;
  for (const std::string& a : statusService.workerArgs()) spareArgs.push_back(a);
  SparePool spares(spareArgs, o.spareWorkers, o.verbose);
  for (;;) {
    takeNews(workers, spares);
    std::string peer;
    // Clients already waiting go before new spares: a spare's start is a
    // process start, which takes a while under Wine. Short: a worker that
    // died without closing its client's connection is closed by us when it
    // is reaped here.
    sys::Socket client = sys::acceptClient(listener, 0, peer);
    if (client == sys::kNoSocket) {
      spares.fill();
      client = sys::acceptClient(listener, 100, peer);
    }
    if (client == sys::kNoSocket) continue;
    const auto address = peerAddress(peer);
    if (!address) {
      logClient(peer, "failed: refused, unreadable address");
      sys::closeSocket(client);
      continue;
    }
    if (!o.allow.empty() && !anyRuleMatches(o.allow, *address)) {
      logClient(peer, "failed: refused, address not allowed (--allow)");
      sys::closeSocket(client);
      continue;
    }
    if (sys::clientAlreadyGone(client)) {
      logClient(peer, "closed: client left before it was served");
      sys::closeSocket(client);
      continue;
    }
    takeNews(workers, spares);
    const std::string refused = refusal(o, workers, *address);
    if (!refused.empty()) {
      logClient(peer, "failed: refused, %s", refused.c_str());
      sys::closeSocket(client);
      continue;
    }
    const bool readOnly = !o.readOnly && anyRuleMatches(o.readOnlyFrom, *address);
    if (const int spare = spares.take(client, peer, readOnly)) {
      workers.push_back({spare, peer, *address, true});
      statusService.clientStarted(peer);
      if (o.verbose)
        logClient(peer, "worker %d (spare) taken%s", spare,
                  readOnly || o.readOnly ? ", read-only" : "");
      continue;
    }
    std::vector<std::string> workerArgs = args;
    workerArgs.insert(workerArgs.end(), {"--peer", peer});
    if (readOnly) workerArgs.push_back("--read-only");
    for (const std::string& a : statusService.workerArgs()) workerArgs.push_back(a);
    const int id = sys::spawnWorker(workerArgs, client, error);
    if (id == 0) {
      logClient(peer, "failed: no worker: %s", error.c_str());
      continue;
    }
    workers.push_back({id, peer, *address, true});
    statusService.clientStarted(peer);
    if (o.verbose)
      logClient(peer, "worker %d started%s", id, readOnly || o.readOnly ? ", read-only" : "");
  }
}

}  // namespace gw
