// Client sockets of the Linux backend: non-blocking TCP over the real network,
// or the in-memory network of the virtual clock. Events reach the handler as
// queued messages of the creating thread, like Winsock's WSAAsyncSelect.
#include "platform/client_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/common/socket_error_text.h"
#include "platform/posix/runtime.h"
#include "platform/testing/virtual_net.h"

namespace plat::posix {

namespace {

constexpr int kWsaHostNotFound = 11001;

struct SocketSlot {
  bool alive = false;
  enum State { idle, lookup, connecting, connected } state = idle;
  SocketHandler handler = nullptr;
  void* context = nullptr;
  ThreadState* owner = nullptr;
  std::string host;
  int port = 0;
  std::uint64_t session = 0;  // changes whenever the application (de)activates
  bool readPending = false;   // a read event is out; no other until receive
  int fd = -1;
  // In-memory network.
  testing::ConnId conn = -1;
  std::deque<std::uint8_t> inbox;
  bool peerClosed = false;
};

struct Conn {
  bool alive = false;
  SocketId socket = -1;
  std::uint64_t session = 0;
  testing::VirtualPeer* peer = nullptr;
};

struct NetEvent {
  enum Kind { accept, fail, data, close } kind;
  std::uint32_t when;
  std::uint64_t seq;
  SocketId socket;
  std::uint64_t session;
  testing::VirtualPeer* peer;
  testing::ConnId conn;
  int error;
  std::vector<std::uint8_t> bytes;
};

struct Listener {
  std::string host;
  int port;
  testing::Reach reach;
  testing::VirtualPeer* peer;
};

std::vector<SocketSlot> g_sockets;
std::uint64_t g_session = 0;
std::vector<Conn> g_conns;
std::vector<NetEvent> g_net;
std::uint64_t g_netSeq = 0;
std::vector<Listener> g_listeners;
std::uint32_t g_latency = 1;
std::vector<std::pair<std::string, int>> g_attempts;

SocketSlot* socketLocked(SocketId id) {
  if (id < 0 || static_cast<std::size_t>(id) >= g_sockets.size()) return nullptr;
  SocketSlot& s = g_sockets[id];
  return s.alive ? &s : nullptr;
}

void closeFdLocked(SocketSlot& s) {
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
}

// The connection ends: the socket is idle again, and the peer of an in-memory
// connection forgets it. Returns the peer to tell, if the client closed.
testing::VirtualPeer* endLocked(SocketSlot& s, testing::ConnId* conn) {
  closeFdLocked(s);
  testing::VirtualPeer* peer = nullptr;
  *conn = s.conn;
  if (s.conn >= 0 && static_cast<std::size_t>(s.conn) < g_conns.size()) {
    peer = g_conns[s.conn].peer;
    g_conns[s.conn].alive = false;
  }
  s.conn = -1;
  s.inbox.clear();
  s.peerClosed = false;
  s.readPending = false;
  s.state = SocketSlot::idle;
  return peer;
}

void queueLocked(SocketId id, SocketSlot& s, SocketEvent event, int error = 0) {
  if (event == SocketEvent::read) s.readPending = true;
  queueSocketEventLocked(s.owner, id, s.session, event, error);
}

void failLocked(SocketId id, SocketSlot& s, int error) {
  testing::ConnId conn;
  endLocked(s, &conn);
  queueLocked(id, s, SocketEvent::error, error);
}

void startConnectLocked(SocketId id, SocketSlot& s, in_addr address) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failLocked(id, s, winsockError(errno));
    return;
  }
  // Frames are small and answered one by one: without this, an answer
  // acknowledgement followed by the next request waits for the peer's delayed
  // ACK on every round trip.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(s.port));
  to.sin_addr = address;
  s.fd = fd;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    s.state = SocketSlot::connected;
    queueLocked(id, s, SocketEvent::connect);
  } else if (errno == EINPROGRESS) {
    s.state = SocketSlot::connecting;
    wakeLocked(s.owner);
  } else {
    failLocked(id, s, winsockError(errno));
  }
}

// A name is looked up on a thread of its own so that the owner keeps
// dispatching; the answer comes back under the lock.
void lookUpInBackground(SocketId id, std::uint64_t session, std::string host) {
  std::uint64_t started = epoch();
  std::thread([id, session, host, started] {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    Lock lock(mutex());
    SocketSlot* s = socketLocked(id);
    if (epoch() == started && s && s->session == session && s->state == SocketSlot::lookup) {
      if (rc != 0 || !found) {
        failLocked(id, *s, kWsaHostNotFound);
      } else {
        startConnectLocked(id, *s, reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
      }
    }
    if (found) freeaddrinfo(found);
  }).detach();
}

std::string canonicalHost(const std::string& host) {
  return host == "localhost" ? std::string("127.0.0.1") : host;
}

void scheduleLocked(NetEvent e, std::uint32_t delay) {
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
  e.seq = ++g_netSeq;
  g_net.push_back(std::move(e));
}

void virtualConnectLocked(SocketId id, SocketSlot& s) {
  g_attempts.emplace_back(s.host, s.port);
  s.state = SocketSlot::connecting;
  NetEvent e{};
  e.socket = id;
  e.session = s.session;
  in_addr ignored;
  std::string host = canonicalHost(s.host);
  if (inet_pton(AF_INET, host.c_str(), &ignored) != 1) {
    e.kind = NetEvent::fail;
    e.error = kWsaHostNotFound;
    scheduleLocked(std::move(e), 0);
    return;
  }
  for (const Listener& l : g_listeners) {
    if (l.host != host || l.port != s.port) continue;
    if (l.reach == testing::Reach::blackhole) return;
    if (l.reach == testing::Reach::listening) {
      e.kind = NetEvent::accept;
      e.peer = l.peer;
      scheduleLocked(std::move(e), 0);
      return;
    }
    break;
  }
  e.kind = NetEvent::fail;
  e.error = winsockError(ECONNREFUSED);
  scheduleLocked(std::move(e), 0);
}

// Calls the handler the way the socket component does: an error nobody
// swallowed goes to the application's error report.
void callHandler(SocketHandler handler, void* context, SocketEvent event, int error) {
  if (!handler) return;
  if (event != SocketEvent::error) {
    handler(context, event, nullptr);
    return;
  }
  int code = error;
  handler(context, event, &code);
  if (code == 0) return;
  char text[320];
  socketErrorText(code, nullptr, text, sizeof text);
  reportError(text);
}

// A failed send or receive: the error, then the connection is dropped and
// reported, both before the call returns.
void failTransfer(Lock& lock, SocketId id, SocketSlot& s, int error) {
  SocketHandler handler = s.handler;
  void* context = s.context;
  testing::ConnId conn;
  endLocked(s, &conn);
  s.session = ++g_session;
  lock.unlock();
  callHandler(handler, context, SocketEvent::error, error);
  callHandler(handler, context, SocketEvent::disconnect, 0);
  lock.lock();
  (void)id;
}

}  // namespace

int winsockError(int error) {
  switch (error) {
    case ECONNREFUSED:
      return 10061;
    case ETIMEDOUT:
      return 10060;
    case ECONNRESET:
      return 10054;
    case ECONNABORTED:
      return 10053;
    case ENETUNREACH:
      return 10051;
    case ENETDOWN:
      return 10050;
    case EHOSTUNREACH:
      return 10065;
    case EADDRNOTAVAIL:
      return 10049;
    case EPIPE:
      return 10058;
    case EMFILE:
      return 10024;
    default:
      return 10000 + error;
  }
}

void pollThreadSocketsLocked(Lock& lock, ThreadState* thread, int timeoutMs) {
  // The wake-up descriptor plus up to 63 sockets and watched descriptors of
  // this thread; the driver uses nine sockets.
  std::array<pollfd, 64> fds;
  std::array<SocketId, 64> ids;
  std::array<std::uint64_t, 64> sessions;
  std::size_t n = 0;
  fds[n++] = pollfd{wakeFd(thread), POLLIN, 0};
  for (std::size_t i = 0; i < g_sockets.size() && n < fds.size(); ++i) {
    SocketSlot& s = g_sockets[i];
    if (!s.alive || s.owner != thread || s.fd < 0) continue;
    short want = 0;
    if (s.state == SocketSlot::connecting) want = POLLOUT;
    if (s.state == SocketSlot::connected && !s.readPending) want = POLLIN | POLLRDHUP;
    if (!want) continue;
    ids[n] = static_cast<SocketId>(i);
    sessions[n] = s.session;
    fds[n++] = pollfd{s.fd, want, 0};
  }
  std::array<int, 8> watched;
  const std::size_t firstWatched = n;
  const std::size_t watchCount =
      watchedDescriptorsLocked(thread, watched.data(), std::min(watched.size(), fds.size() - n));
  for (std::size_t k = 0; k < watchCount; ++k) fds[n++] = pollfd{watched[k], POLLIN | POLLRDHUP, 0};
  int ready;
  if (timeoutMs > 0) {
    lock.unlock();
    ready = poll(fds.data(), n, timeoutMs);
    lock.lock();
  } else {
    ready = poll(fds.data(), n, 0);
  }
  if (ready <= 0) return;
  if (fds[0].revents) {
    // One read takes the whole count of an eventfd.
    std::uint64_t value;
    ssize_t got = read(fds[0].fd, &value, sizeof value);
    (void)got;
  }
  for (std::size_t k = firstWatched; k < n; ++k)
    if (fds[k].revents) descriptorReadyLocked(thread, fds[k].fd);
  for (std::size_t k = 1; k < firstWatched; ++k) {
    if (!fds[k].revents) continue;
    SocketSlot* s = socketLocked(ids[k]);
    if (!s || s->session != sessions[k] || s->fd != fds[k].fd) continue;
    if (s->state == SocketSlot::connecting) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == 0 && !(fds[k].revents & (POLLERR | POLLHUP))) {
        s->state = SocketSlot::connected;
        queueLocked(ids[k], *s, SocketEvent::connect);
      } else {
        failLocked(ids[k], *s, winsockError(error ? error : ECONNREFUSED));
      }
    } else if (s->state == SocketSlot::connected && !s->readPending) {
      // Readable and not hung up: there are bytes, no need to ask how many.
      if ((fds[k].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) == POLLIN) {
        queueLocked(ids[k], *s, SocketEvent::read);
        continue;
      }
      int available = 0;
      ioctl(s->fd, FIONREAD, &available);
      if (available > 0) {
        queueLocked(ids[k], *s, SocketEvent::read);
        continue;
      }
      char probe;
      ssize_t got = recv(s->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got > 0) {
        queueLocked(ids[k], *s, SocketEvent::read);
      } else if (got == 0) {
        testing::ConnId conn;
        endLocked(*s, &conn);
        queueLocked(ids[k], *s, SocketEvent::disconnect);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        int error = winsockError(errno);
        testing::ConnId conn;
        endLocked(*s, &conn);
        queueLocked(ids[k], *s, SocketEvent::error, error);
        queueLocked(ids[k], *s, SocketEvent::disconnect);
      }
    }
  }
}

void dispatchSocketEvent(SocketId socket, std::uint64_t session, SocketEvent event, int errorCode) {
  SocketHandler handler;
  void* context;
  {
    Lock lock(mutex());
    SocketSlot* s = socketLocked(socket);
    if (!s || s->session != session) return;
    if (event == SocketEvent::read && s->state != SocketSlot::connected) return;
    if (event == SocketEvent::connect && s->state != SocketSlot::connected) return;
    handler = s->handler;
    context = s->context;
  }
  callHandler(handler, context, event, errorCode);
}

bool nextNetworkEventLocked(std::uint32_t* when) {
  if (g_net.empty()) return false;
  std::uint32_t now = nowLocked();
  std::uint32_t best = g_net.front().when;
  for (const NetEvent& e : g_net)
    if (static_cast<std::int32_t>((e.when - now) - (best - now)) < 0) best = e.when;
  *when = best;
  return true;
}

void runDueNetworkEvents() {
  for (;;) {
    Lock lock(mutex());
    std::uint32_t now = nowLocked();
    std::size_t pick = g_net.size();
    for (std::size_t i = 0; i < g_net.size(); ++i) {
      if (!reached(now, g_net[i].when)) continue;
      if (pick == g_net.size() || static_cast<std::int32_t>(g_net[i].when - g_net[pick].when) < 0 ||
          (g_net[i].when == g_net[pick].when && g_net[i].seq < g_net[pick].seq))
        pick = i;
    }
    if (pick == g_net.size()) return;
    NetEvent e = std::move(g_net[pick]);
    g_net.erase(g_net.begin() + static_cast<std::ptrdiff_t>(pick));
    if (e.kind == NetEvent::accept || e.kind == NetEvent::fail) {
      SocketSlot* s = socketLocked(e.socket);
      if (!s || s->session != e.session || s->state != SocketSlot::connecting) continue;
      if (e.kind == NetEvent::fail) {
        failLocked(e.socket, *s, e.error);
        continue;
      }
      testing::ConnId conn = static_cast<testing::ConnId>(g_conns.size());
      g_conns.push_back(Conn{true, e.socket, e.session, e.peer});
      s->conn = conn;
      s->state = SocketSlot::connected;
      queueLocked(e.socket, *s, SocketEvent::connect);
      lock.unlock();
      e.peer->onAccept(conn);
      continue;
    }
    if (e.conn < 0 || static_cast<std::size_t>(e.conn) >= g_conns.size()) continue;
    Conn& c = g_conns[e.conn];
    if (!c.alive) continue;
    SocketSlot* s = socketLocked(c.socket);
    if (!s || s->session != c.session || s->conn != e.conn) continue;
    if (e.kind == NetEvent::data) {
      s->inbox.insert(s->inbox.end(), e.bytes.begin(), e.bytes.end());
      if (!s->readPending && !s->inbox.empty()) queueLocked(c.socket, *s, SocketEvent::read);
    } else {
      s->peerClosed = true;
      if (s->inbox.empty()) {
        testing::ConnId conn;
        endLocked(*s, &conn);
        queueLocked(c.socket, *s, SocketEvent::disconnect);
      }
    }
  }
}

void resetSocketsLocked() {
  for (SocketSlot& s : g_sockets) closeFdLocked(s);
  g_sockets.clear();
  g_conns.clear();
  g_net.clear();
  g_listeners.clear();
  g_attempts.clear();
  g_latency = 1;
}

}  // namespace plat::posix

namespace plat {

using namespace plat::posix;

SocketId createClientSocket(SocketHandler handler, void* context) {
  ThreadState* self = currentThread();
  Lock lock(mutex());
  SocketSlot s;
  s.alive = true;
  s.handler = handler;
  s.context = context;
  s.owner = self;
  g_sockets.push_back(std::move(s));
  return static_cast<SocketId>(g_sockets.size() - 1);
}

void destroyClientSocket(SocketId socket) {
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  if (!s) return;
  testing::ConnId conn;
  testing::VirtualPeer* peer = endLocked(*s, &conn);
  *s = SocketSlot{};
  lock.unlock();
  if (peer) peer->onClose(conn);
}

void setSocketPort(SocketId socket, int port) {
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  if (!s) return;
  if (s->state != SocketSlot::idle) throw SocketError("Can't change Port while socket is open");
  s->port = port;
}

void setSocketHost(SocketId socket, const char* host) {
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  if (!s) return;
  if (s->state != SocketSlot::idle) throw SocketError("Can't change Host while socket is open");
  s->host = host ? host : "";
}

int socketPort(SocketId socket) {
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  return s ? s->port : 0;
}

namespace {

// The application ends the connection; abortive, with a reset.
void deactivate(SocketId socket, bool abortive) {
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  if (!s) return;
  if (s->state == SocketSlot::idle) {
    // An attempt that failed before this call may still have its outcome
    // queued (a lookup that failed at once): it belongs to what is being
    // dropped, as it would be on Windows.
    s->session = ++g_session;
    return;
  }
  if (abortive && s->fd >= 0) {
    // Linger on, for no time: close sends a reset and drops the send queue.
    const linger now{1, 0};
    setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  const bool wasConnected = s->state == SocketSlot::connected;
  testing::ConnId conn;
  testing::VirtualPeer* peer = endLocked(*s, &conn);
  s->session = ++g_session;  // drops events still queued for the old connection
  SocketHandler handler = s->handler;
  void* context = s->context;
  lock.unlock();
  if (peer) abortive ? peer->onReset(conn) : peer->onClose(conn);
  if (wasConnected) callHandler(handler, context, SocketEvent::disconnect, 0);
}

}  // namespace

void abortSocket(SocketId socket) {
  deactivate(socket, true);
}

void setSocketActive(SocketId socket, bool active) {
  if (!active) {
    deactivate(socket, false);
    return;
  }
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  if (!s) return;
  if (s->state != SocketSlot::idle) return;
  if (s->host.empty()) throw SocketError("No address specified");
  s->session = ++g_session;
  s->state = SocketSlot::lookup;
  s->readPending = false;
  queueLocked(socket, *s, SocketEvent::connecting);
  if (virtualMode()) {
    virtualConnectLocked(socket, *s);
    return;
  }
  in_addr address;
  std::string host = canonicalHost(s->host);
  if (inet_pton(AF_INET, host.c_str(), &address) == 1)
    startConnectLocked(socket, *s, address);
  else
    lookUpInBackground(socket, s->session, host);
}

bool socketActive(SocketId socket) {
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  return s && s->state != SocketSlot::idle;
}

int socketSend(SocketId socket, const void* bytes, int count) {
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  if (!s || s->state != SocketSlot::connected || count <= 0) return 0;
  if (s->conn >= 0) {
    testing::VirtualPeer* peer = g_conns[s->conn].peer;
    testing::ConnId conn = s->conn;
    lock.unlock();
    peer->onData(conn, static_cast<const std::uint8_t*>(bytes), count);
    return count;
  }
  ssize_t sent = send(s->fd, bytes, static_cast<std::size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent >= 0) return static_cast<int>(sent);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  failTransfer(lock, socket, *s, winsockError(errno));
  return 0;
}

int socketReceive(SocketId socket, void* buffer, int capacity) {
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  if (!s || s->state != SocketSlot::connected) return 0;
  s->readPending = false;
  if (capacity <= 0) return -1;
  if (s->conn >= 0) {
    if (s->inbox.empty()) {
      if (!s->peerClosed) return -1;
      testing::ConnId conn;
      endLocked(*s, &conn);
      queueLocked(socket, *s, SocketEvent::disconnect);
      return 0;
    }
    int n = std::min<int>(capacity, static_cast<int>(s->inbox.size()));
    std::copy_n(s->inbox.begin(), n, static_cast<std::uint8_t*>(buffer));
    s->inbox.erase(s->inbox.begin(), s->inbox.begin() + n);
    if (!s->inbox.empty()) {
      queueLocked(socket, *s, SocketEvent::read);
    } else if (s->peerClosed) {
      testing::ConnId conn;
      endLocked(*s, &conn);
      queueLocked(socket, *s, SocketEvent::disconnect);
    }
    return n;
  }
  ssize_t got = recv(s->fd, buffer, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
  if (got > 0) return static_cast<int>(got);
  if (got == 0) {
    testing::ConnId conn;
    endLocked(*s, &conn);
    queueLocked(socket, *s, SocketEvent::disconnect);
    return 0;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
  failTransfer(lock, socket, *s, winsockError(errno));
  return 0;
}

}  // namespace plat

namespace plat::testing {

using namespace plat::posix;

namespace {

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
