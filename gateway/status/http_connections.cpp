#include "gateway/status/http_connections.h"

#include <algorithm>
#include <cstring>

namespace gw {

HttpConnections::HttpConnections(const HttpLimits& limits)
    : limits_(limits), slots_(limits.connections) {
  for (HttpSlot& s : slots_) s.head.resize(limits_.headBytes);
}

int HttpConnections::slotFor(const std::string& address) const {
  int same = 0, freeSlot = -1, oldest = -1;
  // Lingering ones first: they have had their answer.
  auto rank = [](const HttpSlot& s) { return s.phase == HttpPhase::linger ? 0 : 1; };
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const HttpSlot& s = slots_[i];
    if (s.phase == HttpPhase::free) {
      if (freeSlot < 0) freeSlot = static_cast<int>(i);
      continue;
    }
    if (s.address == address) ++same;
    if (s.phase == HttpPhase::answer) continue;
    const HttpSlot* o = oldest < 0 ? nullptr : &slots_[static_cast<std::size_t>(oldest)];
    if (!o || rank(s) < rank(*o) || (rank(s) == rank(*o) && s.openedMs < o->openedMs))
      oldest = static_cast<int>(i);
  }
  if (same >= limits_.perAddress) return -1;
  return freeSlot >= 0 ? freeSlot : oldest;
}

void HttpConnections::open(HttpSlot& s, std::intptr_t socket, const std::string& peer,
                           std::int64_t nowMs) {
  s.phase = HttpPhase::head;
  s.socket = socket;
  s.peer = peer;
  s.address = peer.substr(0, peer.rfind(':'));
  s.openedMs = nowMs;
  s.deadlineMs = nowMs + limits_.headMs;
  s.headUsed = s.headSize = s.sent = 0;
  s.answer.clear();
}

HeadState HttpConnections::tookHead(HttpSlot& s, std::size_t n) {
  // The empty line may straddle what came before.
  const std::size_t from = s.headUsed < 3 ? 0 : s.headUsed - 3;
  s.headUsed += n;
  static const char kEnd[] = "\r\n\r\n";
  const auto begin = s.head.begin() + static_cast<std::ptrdiff_t>(from);
  const auto end = s.head.begin() + static_cast<std::ptrdiff_t>(s.headUsed);
  const auto at = std::search(begin, end, kEnd, kEnd + 4);
  if (at != end) {
    s.headSize = static_cast<std::size_t>(at - s.head.begin()) + 4;
    return HeadState::whole;
  }
  return s.headUsed >= s.head.size() ? HeadState::tooLarge : HeadState::partial;
}

void HttpConnections::startAnswer(HttpSlot& s, std::string answer, std::int64_t nowMs) {
  s.phase = HttpPhase::answer;
  s.answer = std::move(answer);
  s.sent = 0;
  s.deadlineMs = nowMs + limits_.answerMs;
}

void HttpConnections::startLinger(HttpSlot& s, std::int64_t nowMs) {
  s.phase = HttpPhase::linger;
  s.answer = std::string();
  s.deadlineMs = nowMs + limits_.lingerMs;
}

void HttpConnections::release(HttpSlot& s) {
  s.phase = HttpPhase::free;
  s.socket = -1;
  s.address.clear();
  s.peer.clear();
  s.answer = std::string();
}

int HttpConnections::msToDeadline(std::int64_t nowMs, int capMs) const {
  std::int64_t ms = capMs;
  for (const HttpSlot& s : slots_)
    if (s.phase != HttpPhase::free)
      ms = std::min(ms, std::max<std::int64_t>(0, s.deadlineMs - nowMs));
  return static_cast<int>(ms);
}

std::string httpRefusal(int status, const char* reason) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(std::strlen(reason) + 1) + "\r\nConnection: close\r\n\r\n" + reason + "\n";
}

}  // namespace gw
