#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The status page's connections as plain decisions: who gets a slot, when a
// request head is whole, what each connection waits for and until when. The
// one thread that moves their bytes asks; nothing here touches a socket. The
// table is fixed at its start, each slot's head buffer too, so nothing grows
// with what a client sends.
namespace gw {

struct HttpLimits {
  std::size_t connections = 128;  // open at once
  int perAddress = 8;             // open at once from one address
  std::size_t headBytes = 8192;   // the request line and headers
  std::int64_t headMs = 5000;     // to send them, in all
  std::int64_t answerMs = 5000;   // to take the answer, in all
  std::int64_t lingerMs = 2000;   // after it, for bytes the client still sends
  // Kept apart for 503 answers, so that a refused connection is answered
  // and lingers like any other instead of being cut off.
  std::size_t refusals = 16;
};

enum class HttpPhase { free, head, answer, linger };
enum class HeadState { partial, whole, tooLarge };

struct HttpSlot {
  HttpPhase phase = HttpPhase::free;
  std::intptr_t socket = -1;
  std::string address;  // a.b.c.d
  std::string peer;     // a.b.c.d:port
  std::int64_t openedMs = 0;
  std::int64_t deadlineMs = 0;
  std::vector<char> head;  // headBytes, from the start
  std::size_t headUsed = 0;
  std::size_t headSize = 0;  // up to the empty line, once whole
  std::string answer;        // the whole answer, while it is sent
  std::size_t sent = 0;
};

class HttpConnections {
 public:
  explicit HttpConnections(const HttpLimits& limits);
  const HttpLimits& limits() const { return limits_; }
  std::vector<HttpSlot>& slots() { return slots_; }

  // The slot for a new connection from address: a free one, else the one
  // that has lingered or sent its head longest (the caller answers and
  // closes it first). An address at its share takes back its own oldest
  // such connection, so that a neighbour's slow heads never lock it out.
  // -1: nothing to take back (every candidate is being answered).
  int slotFor(const std::string& address) const;
  // A slot of the refusals' part for a 503, or -1 when all are answering.
  int refusalSlot() const;
  bool isRefusal(const HttpSlot& s) const { return &s >= slots_.data() + limits_.connections; }
  void open(HttpSlot& s, std::intptr_t socket, const std::string& peer, std::int64_t nowMs);
  // n more bytes came into the head buffer after its headUsed bytes.
  HeadState tookHead(HttpSlot& s, std::size_t n);
  void startAnswer(HttpSlot& s, std::string answer, std::int64_t nowMs);
  void startLinger(HttpSlot& s, std::int64_t nowMs);
  void release(HttpSlot& s);
  // Until the first deadline, at most capMs.
  int msToDeadline(std::int64_t nowMs, int capMs) const;

 private:
  HttpLimits limits_;
  std::vector<HttpSlot> slots_;
};

// The answers the connection loop gives itself, without the page's server.
std::string httpRefusal(int status, const char* reason, int retryAfterS = 0);

}  // namespace gw
