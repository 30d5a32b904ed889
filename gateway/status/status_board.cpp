#include "gateway/status/status_board.h"

#include <cstdlib>

namespace gw {

namespace {

// Request kinds and results a worker may report; anything else is dropped.
bool knownKind(const std::string& k) {
  return k == "setup" || k == "read" || k == "write" || k == "userdata" || k == "other";
}

bool readNumber(std::istringstream& in, std::uint64_t& n) {
  std::string word;
  if (!(in >> word) || word.empty() || word.size() > 19) return false;
  for (char c : word)
    if (c < '0' || c > '9') return false;
  n = std::strtoull(word.c_str(), nullptr, 10);
  return true;
}

std::string restOf(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  return rest;
}

}  // namespace

std::string endReason(const std::string& text) {
  struct Rule {
    const char* contains;
    const char* reason;
  };
  // First match wins; the order goes from the most to the least specific.
  static const Rule rules[] = {
      {"address not allowed", "not_allowed"},
      {"refused", "refused_limit"},
      {"converter unreachable", "converter_unreachable"},
      {"no such station", "no_station"},
      {"does not answer behind the converter", "no_station"},
      {"worker killed", "worker_died"},
      {"worker ended", "worker_died"},
      {"no worker", "no_worker"},
      {"driver", "driver"},
      {"time-out", "timeout"},
      {"client gone", "client_gone"},
      {"connection request", "bad_client"},
  };
  for (const Rule& r : rules)
    if (text.find(r.contains) != std::string::npos) return r.reason;
  return "other";
}

void StatusBoard::clientStarted(const std::string& peer, std::int64_t nowUnix) {
  ClientFacts& c = s_.clients[peer];
  c = ClientFacts{};
  c.peer = peer;
  c.sinceUnix = nowUnix;
  ++s_.clientsTotal;
}

void StatusBoard::clientEnded(const std::string& peer) {
  if (s_.clients.erase(peer) == 0) return;
  ended_.push_back(peer);
  while (ended_.size() > 64) ended_.pop_front();
}

bool StatusBoard::recentlyEnded(const std::string& peer) const {
  for (const std::string& p : ended_)
    if (p == peer) return true;
  return false;
}

void StatusBoard::logLine(const std::string& line, std::int64_t nowUnix) {
  s_.log.push_back({nowUnix, line.size() > 400 ? line.substr(0, 400) : line});
  while (s_.log.size() > kLogLines) s_.log.pop_front();
}

void StatusBoard::setProbe(const ConverterFacts& facts, std::uint64_t before) {
  if (converterReports_ == before) {
    s_.probe = facts;
    return;
  }
  s_.probe.probed = true;
  if (!facts.answers || !s_.probe.answers) return;
  s_.probe.busMode = facts.busMode;
  s_.probe.ownAddress = facts.ownAddress;
  s_.probe.live = facts.live;
}

bool StatusBoard::applyConverter(const std::string& peer, std::istringstream& in,
                                 std::int64_t nowUnix) {
  std::string state;
  in >> state;
  const std::string text = restOf(in);
  if (!(state == "up" && text.empty()) && !(state == "down" && !text.empty()))
    return ++s_.reportsDropped, false;
  ConverterFacts& f = s_.probe;
  f.answers = state == "up";
  f.atUnix = nowUnix;
  f.problem = f.answers ? "" : "client " + peer + ": " + text;
  if (!f.answers) {
    // What is on the bus is unknown until the converter answers again.
    f.busMode.clear();
    f.ownAddress = -1;
    f.live.clear();
  }
  ++converterReports_;
  return true;
}

bool StatusBoard::applyReport(const std::string& line, std::int64_t nowUnix) {
  std::istringstream in(line);
  std::string what, peer;
  in >> what >> peer;
  auto client = s_.clients.find(peer);
  // Reports for a client we do not serve are dropped: the table only ever
  // holds the supervisor's own clients.
  if (client == s_.clients.end() && what != "end") {
    ++s_.reportsDropped;
    return false;
  }
  if (what == "converter") return applyConverter(peer, in, nowUnix);
  if (what == "station") {
    std::uint64_t n = 0;
    if (!readNumber(in, n) || n >= kBusAddresses) return ++s_.reportsDropped, false;
    client->second.station = static_cast<int>(n);
    return true;
  }
  if (what == "request") {
    std::string kind, result;
    std::uint64_t micros = 0, in_ = 0, out = 0;
    in >> kind >> result;
    if (!knownKind(kind) || (result != "ok" && result != "error") || !readNumber(in, micros) ||
        !readNumber(in, in_) || !readNumber(in, out))
      return ++s_.reportsDropped, false;
    ClientFacts& c = client->second;
    ++c.requests;
    c.bytesIn += in_;
    c.bytesOut += out;
    ++s_.requestsByKind[kind];
    ++s_.answersByKind[{kind, result}];
    const double seconds = static_cast<double>(micros) / 1e6;
    std::size_t b = 0;
    while (b < kRttBounds.size() && seconds > kRttBounds[b]) ++b;
    if (b < kRttBounds.size()) ++s_.rttBuckets[b];
    ++s_.rttCount;
    s_.rttSumSeconds += seconds;
    if (result == "error") c.lastError = kind + " answered with an error";
    return true;
  }
  if (what == "end") {
    const std::string text = restOf(in);
    if (text.empty()) return ++s_.reportsDropped, false;
    // The end line may come after the supervisor saw the connection end.
    if (client != s_.clients.end() && text.find("failed: ") != std::string::npos)
      client->second.lastError = text.substr(text.find("failed: ") + 8);
    if (client == s_.clients.end() && !recentlyEnded(peer)) return ++s_.reportsDropped, false;
    // One end line per client.
    for (auto it = ended_.begin(); it != ended_.end(); ++it)
      if (*it == peer) {
        ended_.erase(it);
        break;
      }
    logLine("client " + peer + ": " + text, nowUnix);
    if (text.rfind("failed: ", 0) == 0) ++s_.errorsByReason[endReason(text)];
    return true;
  }
  ++s_.reportsDropped;
  return false;
}

}  // namespace gw
