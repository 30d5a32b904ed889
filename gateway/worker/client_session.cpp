#include "gateway/worker/client_session.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>

#include "gateway/access/request_policy.h"
#include "gateway/status/status_report.h"
#include "gateway/wire/pdu_names.h"
#include "gateway/wire/s7_kinds.h"
#include "gateway/worker/client_reader.h"
#include "gateway/worker/driver_channel.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace gw {

namespace {

constexpr std::uint32_t kClientMessage = plat::kUserMessage + 0x66;
constexpr std::uint32_t kHandOverMessage = plat::kUserMessage + 0x67;

// A spare's client as the supervisor handed it over; socket kNoSocket when
// the supervisor went away instead.
struct HandOver {
  sys::Socket socket = sys::kNoSocket;
  std::string text;
};

struct HandOverWait {
  sys::Socket control;
  plat::WindowHandle window;
};

void waitForHandOver(void* p) {
  std::unique_ptr<HandOverWait> w(static_cast<HandOverWait*>(p));
  auto* h = new HandOver;
  h->socket = sys::receiveClient(w->control, h->text);
  if (!plat::postMessage(w->window, kHandOverMessage, 0, reinterpret_cast<std::intptr_t>(h))) {
    sys::closeSocket(h->socket);
    delete h;
  }
}

class Session {
 public:
  Session(const GatewayOptions& o, const host::DriverApi& api, sys::Socket s)
      : o_(o),
        driver_(api, o.answerLimitMs),
        socket_(s),
        reporter_(o.statusReportPort),
        gate_(std::make_shared<JobGate>(kMaxParallelJobs)) {
    window_ = plat::createWindow(&Session::windowProc, this);
    event_ = plat::createEvent();
    driver_.setAbortTest([this] { return clientEnded(); });
  }
  ~Session() {
    gate_->close();
    reader_.reset();
    plat::destroyWindow(window_);
    plat::closeEvent(event_);
  }

  int run();
  // A spare's start: the driver open before any client, then the client
  // from the supervisor. Idle, the watchdog's answers are dropped as they
  // come; nullptr when the supervisor went away.
  bool openEarly(std::string& why);
  std::unique_ptr<HandOver> waitForClient(sys::Socket control);
  // The spare's client, with its idle answers left out of the client's count.
  void adopt(sys::Socket s);
  void closeDriver() { driver_.close(); }

 private:
  static void windowProc(void* context, std::uint32_t message, std::uintptr_t,
                         std::intptr_t lParam) {
    if (message == kHandOverMessage) {
      static_cast<Session*>(context)->handOver_.reset(reinterpret_cast<HandOver*>(lParam));
      return;
    }
    if (message != kClientMessage) return;
    // Only queued here: this may run nested inside the driver's own waits.
    static_cast<Session*>(context)->events_.emplace_back(reinterpret_cast<ClientEvent*>(lParam));
  }

  bool clientEnded() const {
    for (const auto& e : events_)
      if (e->ends()) return true;
    return false;
  }

  std::unique_ptr<ClientEvent> nextEvent(std::uint32_t limitMs);
  bool sendToClient(const Bytes& pdu);
  int end(int status, const char* fmt, ...);
  void trace(const char* fmt, ...);
  void note(const char* fmt, ...);
  void say(const char* fmt, va_list args);
  // One request from the reader to its answer; false with status set when
  // the client ends.
  bool serve(const ClientEvent& e, int& status);
  std::string who() const;
  void report(const Bytes& request, const S7Header& asked, const Bytes& answer,
              const S7Header& answered, long long micros);

  const GatewayOptions& o_;
  DriverChannel driver_;
  sys::Socket socket_;
  StatusReporter reporter_;
  plat::WindowHandle window_ = 0;
  plat::EventHandle event_ = 0;
  std::deque<std::unique_ptr<ClientEvent>> events_;
  std::shared_ptr<JobGate> gate_;
  std::unique_ptr<ClientReader> reader_;
  Negotiated negotiated_;
  int station_ = -1;
  std::size_t tpduSize_ = 128;
  unsigned requests_ = 0;
  bool linked_ = false;
  bool opened_ = false;
  std::unique_ptr<HandOver> handOver_;
  unsigned spareStale_ = 0;  // dropped before the client came: not its own
  std::uint32_t spareSince_ = 0;
};

std::string Session::who() const {
  if (socket_ == sys::kNoSocket) return "spare";
  std::string s = "client " + o_.peer;
  if (station_ >= 0) s += " station " + std::to_string(station_);
  return s;
}

void Session::report(const Bytes& request, const S7Header& asked, const Bytes& answer,
                     const S7Header& answered, long long micros) {
  char line[200];
  std::snprintf(line, sizeof line, "request %s %s %s %lld %zu %zu", o_.peer.c_str(),
                requestKind(request.data(), asked), answerResult(answer.data(), answered), micros,
                request.size(), answer.size());
  reporter_.send(line);
}

void Session::say(const char* fmt, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, args);
  std::fprintf(stderr, "zorv_gateway[%d] %s: %s\n", sys::processId(), who().c_str(), text);
  std::fflush(stderr);
}

void Session::trace(const char* fmt, ...) {
  if (!o_.verbose) return;
  va_list args;
  va_start(args, fmt);
  say(fmt, args);
  va_end(args);
}

void Session::note(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  say(fmt, args);
  va_end(args);
}

int Session::end(int status, const char* fmt, ...) {
  // The client goes first: it must not wait for our clean-up.
  gate_->close();
  reader_.reset();
  sys::shutdownSocket(socket_);
  sys::closeSocket(socket_);
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (linked_) driver_.reset();
  driver_.close();
  std::string idle;
  const unsigned stale = driver_.staleAnswers() - spareStale_;
  if (stale > 0) idle = ", " + std::to_string(stale) + " time-out answers while idle";
  char line[700];
  std::snprintf(line, sizeof line, "%s: %s (%u requests%s)", status == 0 ? "closed" : "failed",
                text, requests_, idle.c_str());
  std::fprintf(stderr, "zorv_gateway[%d] %s: %s\n", sys::processId(), who().c_str(), line);
  std::fflush(stderr);
  reporter_.send("end " + o_.peer + " " + line);
  return status;
}

std::unique_ptr<ClientEvent> Session::nextEvent(std::uint32_t limitMs) {
  // Waits first, as DriverChannel does: the wait's poll is the look.
  const std::uint32_t start = plat::tickCount();
  for (;;) {
    if (!events_.empty()) {
      auto e = std::move(events_.front());
      events_.pop_front();
      return e;
    }
    auto spent = static_cast<std::int32_t>(plat::tickCount() - start);
    if (spent >= static_cast<std::int32_t>(limitMs)) return nullptr;
    std::uint32_t rest = limitMs - static_cast<std::uint32_t>(spent);
    plat::waitForInputOrEvent(event_, rest < 1000 ? rest : 1000);
    plat::processMessages();
  }
}

bool Session::sendToClient(const Bytes& pdu) {
  // All packets in one send: one system call, and no small segment alone.
  Bytes all;
  for (const Bytes& p : makeDataPackets(pdu.data(), pdu.size(), tpduSize_))
    all.insert(all.end(), p.begin(), p.end());
  return sys::sendAll(socket_, all.data(), all.size());
}

int Session::run() {
  reader_ = startClientReader(socket_, window_, kClientMessage, kMaxRequestPdu, gate_);
  if (!reader_) {
    return end(1, "cannot start the client's reader");
  }
  auto hello = nextEvent(o_.helloLimitMs);
  if (!hello) return end(1, "no connection request within %u ms", o_.helloLimitMs);
  if (hello->kind != ClientEvent::connectRequest) return end(1, "%s", hello->text.c_str());
  const ConnectRequest& cr = hello->cr;
  trace("-> CR calling TSAP %s called TSAP %s TPDU size %zu", hex(cr.callingTsap).c_str(),
        hex(cr.calledTsap).c_str(), tpduBytes(cr.tpduCode));
  std::string why;
  auto station = stationFor(o_.rule, cr.calledTsap[0], cr.calledTsap[1], why);
  if (!station) return end(1, "%s", why.c_str());
  station_ = *station;
  reporter_.send("station " + o_.peer + " " + std::to_string(station_));

  if (opened_) {
    trace("connecting with the driver open since before the client");
  } else {
    if (driver_.open(why) != ChannelResult::ok) return end(1, "driver: %s", why.c_str());
    trace("driver handle %d channel %d, connecting", driver_.handle(), driver_.channel());
  }
  ChannelResult r = driver_.connect(station_, why);
  if (r == ChannelResult::aborted) {
    const auto& last = events_.back();
    if (last->kind == ClientEvent::broken) return end(1, "%s", last->text.c_str());
    return end(1, "client gone while connecting to the station (%s)", last->text.c_str());
  }
  if (r != ChannelResult::ok) {
    // Tell an absent converter from an absent station by asking the
    // converter itself; the client is let go first.
    sys::shutdownSocket(socket_);
    Bytes table;
    std::string infoWhy;
    driver_.setAbortTest(nullptr);
    bool converterAnswers = driver_.information(26, table, infoWhy) == ChannelResult::ok;
    if (converterAnswers)
      return end(1, "no such station: station %d does not answer behind the converter (%s)",
                 station_, why.c_str());
    return end(1, "converter unreachable (%s; %s)", why.c_str(), infoWhy.c_str());
  }
  linked_ = true;
  tpduSize_ = tpduBytes(acceptedTpduCode(cr));
  const Bytes cc =
      makeConnectConfirm(cr, static_cast<std::uint16_t>(0x4000 | (sys::processId() & 0x3FFF)));
  if (!sys::sendAll(socket_, cc.data(), cc.size())) return end(1, "client gone before the confirm");
  trace("<- CC TPDU size %zu", tpduSize_);

  for (;;) {
    auto e = nextEvent(0xFFFFFFFFu / 2);
    if (!e) continue;
    if (e->kind == ClientEvent::closed) return end(0, "%s", e->text.c_str());
    if (e->kind != ClientEvent::request && e->kind != ClientEvent::oversized)
      return end(1, "%s", e->text.c_str());
    int status = 0;
    if (!serve(*e, status)) return status;
    gate_->giveBack();
    reader_->roomMade();
  }
}

bool Session::serve(const ClientEvent& e, int& status) {
  const S7Header request = readS7Header(e.tsdu);
  const RequestDecision d = e.kind == ClientEvent::oversized
                                ? decideOversized(e.tsdu, request, e.length)
                                : decideRequest(e.tsdu, request, o_.readOnly);
  if (d.kind == RequestDecision::endClient) {
    status = end(1, "%s", d.note.c_str());
    return false;
  }
  if (d.kind == RequestDecision::answer) {
    ++requests_;
    report(e.tsdu, request, d.bytes, readS7Header(d.bytes), 0);
    note("answered at once: %s", d.note.c_str());
    if (!sendToClient(d.bytes)) {
      status = end(1, "client gone before its answer (%s)", d.note.c_str());
      return false;
    }
    return true;
  }
  // Named only for a line that is written: the trace, or the client's end.
  const auto name = [&] { return nameS7(d.bytes.data(), request); };
  if (o_.verbose) trace("-> %s", name().c_str());
  Bytes answer;
  std::string why;
  const auto start = std::chrono::steady_clock::now();
  ChannelResult r = driver_.exchange(d.bytes, answer, why);
  const auto took = std::chrono::steady_clock::now() - start;
  if (r == ChannelResult::aborted) {
    auto gone = std::move(events_.back());
    status = end(1, "client gone in the middle of a request (%s; %s); channel %d reset",
                 name().c_str(), gone->text.c_str(), driver_.channel());
    return false;
  }
  if (r != ChannelResult::ok) {
    status = end(1, "%s (request %s)", why.c_str(), name().c_str());
    return false;
  }
  ++requests_;
  const S7Header reply = readS7Header(answer);
  adjustAnswer(answer, reply, negotiated_);
  report(d.bytes, request, answer, reply,
         std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  gate_->setLimit(negotiated_.jobs);
  if (o_.verbose) trace("<- %s", nameS7(answer.data(), reply).c_str());
  if (!sendToClient(answer)) {
    status = end(1, "client gone before its answer (%s)", name().c_str());
    return false;
  }
  return true;
}

bool Session::openEarly(std::string& why) {
  if (driver_.open(why) != ChannelResult::ok) return false;
  opened_ = true;
  spareSince_ = plat::tickCount();
  trace("driver handle %d channel %d open, waiting for a client", driver_.handle(),
        driver_.channel());
  return true;
}

std::unique_ptr<HandOver> Session::waitForClient(sys::Socket control) {
  // A spare taken before it was ready has its client queued already, and the
  // supervisor no longer listens: the answer to this does not matter.
  sys::sayReady(control);
  if (!sys::startThread(&waitForHandOver, new HandOverWait{control, window_})) return nullptr;
  while (!handOver_) {
    plat::processMessages();
    driver_.dropIdleAnswers();
    if (handOver_) break;
    plat::waitForInputOrEvent(event_, 60000);
  }
  if (handOver_->socket == sys::kNoSocket) return nullptr;
  return std::move(handOver_);
}

void Session::adopt(sys::Socket s) {
  driver_.dropIdleAnswers();
  spareStale_ = driver_.staleAnswers();
  socket_ = s;
  trace("a spare for %u s, %u time-out answers of the driver dropped meanwhile",
        (plat::tickCount() - spareSince_) / 1000, spareStale_);
}

}  // namespace

int serveSpare(const GatewayOptions& options, const host::DriverApi& api, sys::Socket control) {
  GatewayOptions o = options;
  Session session(o, api, sys::kNoSocket);
  std::string why;
  if (!session.openEarly(why)) {
    std::fprintf(stderr, "zorv_gateway[%d] spare: failed: driver: %s\n", sys::processId(),
                 why.c_str());
    return 1;
  }
  std::unique_ptr<HandOver> h = session.waitForClient(control);
  if (!h) {
    session.closeDriver();
    return 0;  // the gateway stopped
  }
  // "peer" or "peer read-only"
  const std::size_t space = h->text.find(' ');
  o.peer = h->text.substr(0, space);
  if (space != std::string::npos && h->text.substr(space + 1) == "read-only") o.readOnly = true;
  session.adopt(h->socket);
  return session.run();
}

int serveClient(const GatewayOptions& options, const host::DriverApi& api, sys::Socket socket) {
  Session session(options, api, socket);
  return session.run();
}

}  // namespace gw
