#include "gateway/status/http_loop.h"

#include <chrono>
#include <thread>
#include <vector>

#include "gateway/system/socket_wait.h"

namespace gw {

namespace {

constexpr int kLongestWaitMs = 1000;
constexpr int kAcceptsPerRound = 16;
constexpr int kDrainsPerRound = 16;
constexpr int kAfterFailedWaitMs = 10;
// A refused or displaced connection is told to come back after this.
constexpr int kRetryAfterS = 1;

std::string busy() {
  return httpRefusal(503, "Service Unavailable", kRetryAfterS);
}

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class HttpLoop {
 public:
  HttpLoop(sys::Socket listener, const HttpLimits& limits, const HttpAnswerer& answerFor)
      : listener_(listener), table_(limits), answerFor_(answerFor) {}
  void run();

 private:
  void acceptSome();
  void refuse(sys::Socket c, const std::string& peer);
  void takeBack(HttpSlot& s);
  void step(HttpSlot& s);
  void readHead(HttpSlot& s);
  void sendAnswer(HttpSlot& s);
  void drain(HttpSlot& s);
  void expire(HttpSlot& s);
  void close(HttpSlot& s);

  sys::Socket listener_;
  HttpConnections table_;
  const HttpAnswerer& answerFor_;
  std::int64_t now_ = 0;
};

void HttpLoop::run() {
  std::vector<sys::SocketWait> waits;
  std::vector<HttpSlot*> of;  // the slot of each wait after the listener's
  for (;;) {
    waits.assign(1, sys::SocketWait{listener_, true, false, false});
    of.clear();
    for (HttpSlot& s : table_.slots()) {
      if (s.phase == HttpPhase::free) continue;
      const bool writing = s.phase == HttpPhase::answer;
      waits.push_back(sys::SocketWait{s.socket, !writing, writing, false});
      of.push_back(&s);
    }
    const int ms = table_.msToDeadline(nowMs(), kLongestWaitMs);
    // A wait that fails must not turn the loop into a spin.
    if (sys::waitSockets(waits.data(), waits.size(), ms) < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(kAfterFailedWaitMs));
    now_ = nowMs();
    for (std::size_t i = 1; i < waits.size(); ++i)
      if (waits[i].ready) step(*of[i - 1]);
    for (HttpSlot& s : table_.slots())
      if (s.phase != HttpPhase::free && s.deadlineMs <= now_) expire(s);
    // New connections last: one may take the slot of one closed above.
    if (waits[0].ready) acceptSome();
  }
}

void HttpLoop::acceptSome() {
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    std::string peer;
    const sys::Socket c = sys::acceptClient(listener_, 0, peer);
    if (c == sys::kNoSocket) return;
    sys::makeNonBlocking(c);
    const int slot = table_.slotFor(peer.substr(0, peer.rfind(':')));
    if (slot < 0) {
      refuse(c, peer);
      continue;
    }
    HttpSlot& s = table_.slots()[static_cast<std::size_t>(slot)];
    if (s.phase != HttpPhase::free) takeBack(s);
    table_.open(s, c, peer, now_);
  }
}

// Every slot it could have is being answered: a 503 from the refusals' part,
// which lingers as any answer does.
void HttpLoop::refuse(sys::Socket c, const std::string& peer) {
  const int slot = table_.refusalSlot();
  if (slot < 0) {
    // All of those are answering too: what the socket takes at once.
    const std::string answer = busy();
    sys::sendNow(c, answer.data(), answer.size());
    sys::closeSocket(c);
    return;
  }
  HttpSlot& s = table_.slots()[static_cast<std::size_t>(slot)];
  if (s.phase != HttpPhase::free) close(s);
  table_.open(s, c, peer, now_);
  table_.startAnswer(s, busy(), now_);
  sendAnswer(s);
}

// A connection displaced before its head was whole still hears why.
void HttpLoop::takeBack(HttpSlot& s) {
  if (s.phase == HttpPhase::head) {
    const std::string answer = busy();
    sys::sendNow(s.socket, answer.data(), answer.size());
  }
  close(s);
}

void HttpLoop::step(HttpSlot& s) {
  if (s.phase == HttpPhase::head)
    readHead(s);
  else if (s.phase == HttpPhase::answer)
    sendAnswer(s);
  else if (s.phase == HttpPhase::linger)
    drain(s);
}

void HttpLoop::readHead(HttpSlot& s) {
  const int n = sys::receiveNow(s.socket, s.head.data() + s.headUsed, s.head.size() - s.headUsed);
  if (n == sys::kNothingYet) return;
  if (n <= 0) return close(s);
  switch (table_.tookHead(s, static_cast<std::size_t>(n))) {
    case HeadState::partial:
      return;
    case HeadState::whole:
      table_.startAnswer(s, answerFor_(s.head.data(), s.headSize, s.peer), now_);
      break;
    case HeadState::tooLarge:
      table_.startAnswer(s, httpRefusal(431, "Request Header Fields Too Large"), now_);
      break;
  }
  sendAnswer(s);
}

void HttpLoop::sendAnswer(HttpSlot& s) {
  const int n = sys::sendNow(s.socket, s.answer.data() + s.sent, s.answer.size() - s.sent);
  if (n < 0) return close(s);
  s.sent += static_cast<std::size_t>(n);
  if (s.sent < s.answer.size()) return;
  sys::shutdownSending(s.socket);
  table_.startLinger(s, now_);
}

void HttpLoop::drain(HttpSlot& s) {
  // Into the head buffer, which is done with: dropped as it comes.
  for (int i = 0; i < kDrainsPerRound; ++i) {
    const int n = sys::receiveNow(s.socket, s.head.data(), s.head.size());
    if (n == sys::kNothingYet) return;
    if (n <= 0) return close(s);
  }
}

void HttpLoop::expire(HttpSlot& s) {
  if (s.phase != HttpPhase::head) return close(s);
  table_.startAnswer(s, httpRefusal(408, "Request Timeout"), now_);
  sendAnswer(s);
}

void HttpLoop::close(HttpSlot& s) {
  sys::closeSocket(s.socket);
  table_.release(s);
}

}  // namespace

void serveHttp(sys::Socket listener, const HttpLimits& limits, const HttpAnswerer& answerFor) {
  HttpLoop(listener, limits, answerFor).run();
}

}  // namespace gw
