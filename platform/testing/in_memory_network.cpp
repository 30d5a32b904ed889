// The in-memory network of the virtual clock: connections to peers that a
// test plays, with deliveries scheduled on virtual time.
#include "platform/testing/in_memory_network.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/runtime.h"
#include "platform/testing/virtual_net.h"

namespace plat::testing {

using namespace plat::posix;

namespace {

// One connection between a client socket and a peer, found by its ConnId, which is its index in
// g_conns. Entries are never removed one by one, so ids stay valid until forgetLocked clears the
// table. The socket and session tie it to one use of a slot. The inbox holds delivered bytes not
// yet received, and peerClosed marks a close that waits for the inbox to drain.
struct Conn {
  bool alive = false;
  SocketId socket = -1;
  std::uint64_t session = 0;
  VirtualPeer* peer = nullptr;
  std::deque<std::uint8_t> inbox;
  bool peerClosed = false;
};

// A scheduled delivery. Accept and fail target a connection attempt by socket and session; data
// and close target a conn. seq orders events that fall due at the same time.
struct NetEvent {
  enum Kind { accept, fail, data, close } kind;
  std::uint32_t when;
  std::uint64_t seq;
  SocketId socket;
  std::uint64_t session;
  VirtualPeer* peer;
  ConnId conn;
  int error;
  std::vector<std::uint8_t> bytes;
};

struct Listener {
  std::string host;
  int port;
  Reach reach;
  VirtualPeer* peer;
};

std::vector<Conn> g_conns;
std::vector<NetEvent> g_net;
std::uint64_t g_netSeq = 0;
std::vector<Listener> g_listeners;
std::uint32_t g_latency = 1;
// Each connect as the socket was given it (host uncanonicalised, port), oldest first.
std::vector<std::pair<std::string, int>> g_attempts;

void scheduleLocked(NetEvent e, std::uint32_t delay) {
  // Example: now 1000, latency 1, delay 0 gives 1001. If a piece of the same conn already waits
  // for 1010, the new piece is moved to 1010 and runs after it.
  e.when = nowLocked() + g_latency + delay;
  // A connection's bytes never overtake each other: a piece sent later with
  // a shorter delay still arrives after everything already on its way.
  if (e.kind == NetEvent::data || e.kind == NetEvent::close) {
    for (const NetEvent& q : g_net) {
      if ((q.kind == NetEvent::data || q.kind == NetEvent::close) && q.conn == e.conn &&
          !reached(e.when, q.when)) {
        e.when = q.when;
      }
    }
  }
  // seq is taken after the time is settled, so a piece moved to an earlier piece's time still runs
  // after that piece.
  e.seq = ++g_netSeq;
  g_net.push_back(std::move(e));
}

// The socket's live connection: it is connected, so its link names one.
Conn& connOf(const SocketSlot& s) {
  // link is the g_conns index set on accept; it is not range-checked here.
  return g_conns[static_cast<std::size_t>(s.link)];
}

class InMemoryNetwork final : public SocketTransport {
 public:
  void connectLocked(SocketId id, SocketSlot& s) override {
    // Recorded before any check, so refused, unresolvable and blackholed attempts are all counted.
    g_attempts.emplace_back(s.host, s.port);
    s.state = SocketSlot::connecting;
    NetEvent e{};
    e.socket = id;
    e.session = s.session;
    in_addr ignored;
    std::string host = canonicalHost(s.host);
    // Only a host that is a dotted IPv4 address after canonicalHost can connect; anything else
    // fails with host-not-found after the latency.
    if (inet_pton(AF_INET, host.c_str(), &ignored) != 1) {
      e.kind = NetEvent::fail;
      e.error = kWsaHostNotFound;
      scheduleLocked(std::move(e), 0);
      return;
    }
    for (const Listener& l : g_listeners) {
      if (l.host != host || l.port != s.port) continue;
      // A blackhole schedules nothing, so the socket stays connecting.
      if (l.reach == Reach::blackhole) return;
      if (l.reach == Reach::listening) {
        e.kind = NetEvent::accept;
        e.peer = l.peer;
        scheduleLocked(std::move(e), 0);
        return;
      }
      // A refused listener, like no listener at all, falls through to connection refused.
      break;
    }
    e.kind = NetEvent::fail;
    e.error = winsockError(ECONNREFUSED);
    scheduleLocked(std::move(e), 0);
  }

  // The peer forgets the connection; it learns of the end from tellEnded.
  Farewell releaseLocked(SocketSlot& s, bool) override {
    // A link outside the table, including a negative one cast to a huge size, gives an empty
    // Farewell.
    if (static_cast<std::size_t>(s.link) >= g_conns.size()) return {};
    Conn& c = g_conns[s.link];
    // A dead conn makes later data and close deliveries for it be skipped.
    c.alive = false;
    c.inbox.clear();
    return Farewell{c.peer, s.link};
  }

  void tellEnded(const Farewell& farewell, bool abortive) override {
    // An abortive end goes to onReset, whose default forwards to onClose.
    auto* peer = static_cast<VirtualPeer*>(farewell.peer);
    if (abortive)
      peer->onReset(farewell.conn);
    else
      peer->onClose(farewell.conn);
  }

  int send(Lock& lock, SocketId, SocketSlot& s, const void* bytes, int count) override {
    VirtualPeer* peer = connOf(s).peer;
    const ConnId conn = s.link;
    // The lock is released before the peer runs, so the peer can call peerSend or peerClose, which
    // take it. The whole count always counts as sent.
    lock.unlock();
    peer->onData(conn, static_cast<const std::uint8_t*>(bytes), count);
    return count;
  }

  int receive(Lock&, SocketId id, SocketSlot& s, void* buffer, int capacity) override {
    Conn& c = connOf(s);
    if (c.inbox.empty()) {
      // -1 means nothing to read yet; a pending close with an empty inbox ends the socket and
      // returns 0.
      if (!c.peerClosed) return -1;
      endSocketLocked(s);
      queueSocketLocked(id, s, SocketEvent::disconnect);
      return 0;
    }
    // Example: capacity 100 and 250 bytes waiting copy 100 and leave 150, so another read event is
    // queued.
    int n = std::min<int>(capacity, static_cast<int>(c.inbox.size()));
    std::copy_n(c.inbox.begin(), n, static_cast<std::uint8_t*>(buffer));
    c.inbox.erase(c.inbox.begin(), c.inbox.begin() + n);
    if (!c.inbox.empty()) {
      queueSocketLocked(id, s, SocketEvent::read);
    } else if (c.peerClosed) {
      endSocketLocked(s);
      queueSocketLocked(id, s, SocketEvent::disconnect);
    }
    return n;
  }

  void forgetLocked() override {
    g_conns.clear();
    g_net.clear();
    g_listeners.clear();
    g_attempts.clear();
    g_latency = 1;
  }
};

// Keeps one listener per canonical host and port; a null host counts as empty, and a repeat
// replaces reach and peer.
void setReachLocked(const char* host, int port, Reach reach, VirtualPeer* peer) {
  std::string key = canonicalHost(host ? host : "");
  for (Listener& l : g_listeners) {
    if (l.host == key && l.port == port) {
      l.reach = reach;
      l.peer = peer;
      return;
    }
  }
  g_listeners.push_back(Listener{key, port, reach, peer});
}

}  // namespace

SocketTransport& inMemoryNetwork() {
  // A heap object that is never deleted, so it outlives static destruction order.
  static InMemoryNetwork* const network = new InMemoryNetwork;
  return *network;
}

// Times are compared by their distance from now, so wrap-around works. Example: now 0xFFFFFFF0,
// events at 0xFFFFFFFA and 5 are 10 and 21 ahead, so the first wins.
bool nextDeliveryLocked(std::uint32_t* when) {
  if (g_net.empty()) return false;
  std::uint32_t now = nowLocked();
  std::uint32_t best = g_net.front().when;
  for (const NetEvent& e : g_net)
    if (static_cast<std::int32_t>((e.when - now) - (best - now)) < 0) best = e.when;
  *when = best;
  return true;
}

void runDueDeliveries() {
  // One event per turn, under a fresh lock. Events a peer callback schedules for now are picked up
  // in the same call.
  for (;;) {
    Lock lock(mutex());
    std::uint32_t now = nowLocked();
    std::size_t pick = g_net.size();
    for (std::size_t i = 0; i < g_net.size(); ++i) {
      if (!reached(now, g_net[i].when)) continue;
      // Among due events, the earliest time wins, and a tie goes to the lower seq.
      if (pick == g_net.size() || static_cast<std::int32_t>(g_net[i].when - g_net[pick].when) < 0 ||
          (g_net[i].when == g_net[pick].when && g_net[i].seq < g_net[pick].seq))
        pick = i;
    }
    if (pick == g_net.size()) return;
    NetEvent e = std::move(g_net[pick]);
    g_net.erase(g_net.begin() + static_cast<std::ptrdiff_t>(pick));
    if (e.kind == NetEvent::accept || e.kind == NetEvent::fail) {
      SocketSlot* s = socketLocked(e.socket);
      // Drops a stale attempt: the slot is gone, belongs to a newer session, or is no longer
      // connecting.
      if (!s || s->session != e.session || s->state != SocketSlot::connecting) continue;
      if (e.kind == NetEvent::fail) {
        failSocketLocked(e.socket, *s, e.error);
        continue;
      }
      ConnId conn = static_cast<ConnId>(g_conns.size());
      g_conns.push_back(Conn{true, e.socket, e.session, e.peer, {}, false});
      s->link = conn;
      s->state = SocketSlot::connected;
      queueSocketLocked(e.socket, *s, SocketEvent::connect);
      // Unlocked before onAccept so the peer may send at once.
      lock.unlock();
      e.peer->onAccept(conn);
      continue;
    }
    // Ids outside the table, such as after forgetLocked, are ignored.
    if (e.conn < 0 || static_cast<std::size_t>(e.conn) >= g_conns.size()) continue;
    Conn& c = g_conns[e.conn];
    if (!c.alive) continue;
    SocketSlot* s = socketLocked(c.socket);
    // The slot must still be the same session and still be linked to this conn.
    if (!s || s->session != c.session || s->link != e.conn) continue;
    if (e.kind == NetEvent::data) {
      c.inbox.insert(c.inbox.end(), e.bytes.begin(), e.bytes.end());
      // A read is queued only when none is pending, so bursts of pieces do not pile up read
      // events.
      if (!s->readPending && !c.inbox.empty()) queueSocketLocked(c.socket, *s, SocketEvent::read);
    } else {
      // With bytes still waiting, receive ends the socket once it drains them.
      c.peerClosed = true;
      if (c.inbox.empty()) {
        endSocketLocked(*s);
        queueSocketLocked(c.socket, *s, SocketEvent::disconnect);
      }
    }
  }
}

void listenVirtual(const char* host, int port, VirtualPeer* peer) {
  Lock lock(mutex());
  setReachLocked(host, port, Reach::listening, peer);
}

void blackholeVirtual(const char* host, int port) {
  Lock lock(mutex());
  setReachLocked(host, port, Reach::blackhole, nullptr);
}

void unlistenVirtual(const char* host, int port) {
  Lock lock(mutex());
  std::string key = canonicalHost(host ? host : "");
  for (std::size_t i = 0; i < g_listeners.size(); ++i) {
    if (g_listeners[i].host == key && g_listeners[i].port == port) {
      g_listeners.erase(g_listeners.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void setVirtualLatency(std::uint32_t ms) {
  Lock lock(mutex());
  g_latency = ms;
}

void peerSend(ConnId conn, const void* bytes, int count, std::uint32_t delayMs) {
  // A zero or negative count schedules nothing.
  if (count <= 0) return;
  Lock lock(mutex());
  NetEvent e{};
  e.kind = NetEvent::data;
  e.conn = conn;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  e.bytes.assign(p, p + count);
  scheduleLocked(std::move(e), delayMs);
}

void peerClose(ConnId conn, std::uint32_t delayMs) {
  Lock lock(mutex());
  NetEvent e{};
  e.kind = NetEvent::close;
  e.conn = conn;
  scheduleLocked(std::move(e), delayMs);
}

int connectAttempts() {
  Lock lock(mutex());
  return static_cast<int>(g_attempts.size());
}

const char* connectAttemptHost(int index) {
  Lock lock(mutex());
  if (index < 0 || static_cast<std::size_t>(index) >= g_attempts.size()) return "";
  return g_attempts[index].first.c_str();
}

int connectAttemptPort(int index) {
  Lock lock(mutex());
  if (index < 0 || static_cast<std::size_t>(index) >= g_attempts.size()) return 0;
  return g_attempts[index].second;
}

}  // namespace plat::testing
