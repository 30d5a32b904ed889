// Client sockets of the Linux backend: the table, the application's calls and
// the delivery of events, over the installed socket transport. Events reach
// the handler as queued messages of the creating thread, like Winsock's
// WSAAsyncSelect.
#include "platform/client_socket.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/common/socket_error_text.h"
#include "platform/posix/runtime.h"
#include "platform/posix/sources.h"

namespace plat::posix {

namespace {

// The socket table, indexed by SocketId. createClientSocket only ever appends, so an id is not
// reused until resetSocketsLocked clears the whole table.
std::vector<SocketSlot> g_sockets;
// Each new attempt, deactivate and failTransfer takes the next value. Queued events carry the
// session they were queued under, so dispatchSocketEvent drops any event with an older value.
std::uint64_t g_session = 0;

// Calls the handler the way the socket component does: an error nobody
// swallowed goes to the application's error report.
void callHandler(SocketHandler handler, void* context, SocketEvent event, int error) {
  // Only an error event passes the handler a code, by pointer. A handler that sets it to 0
  // swallows the error; any other value is reported, e.g. 10061 becomes "Asynchronous socket error
  // 10061".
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

}  // namespace

// Returns null for a negative or out-of-range id or a dead slot. The pointer is an element of a
// std::vector, so it stays valid only while the mutex is held and no createClientSocket appends to
// the table.
SocketSlot* socketLocked(SocketId id) {
  if (id < 0 || static_cast<std::size_t>(id) >= g_sockets.size()) return nullptr;
  SocketSlot& s = g_sockets[id];
  return s.alive ? &s : nullptr;
}

std::size_t socketTableSizeLocked() {
  return g_sockets.size();
}

// A read event sets readPending before it is queued; socketReceive and endSocketLocked clear it.
// The event is stamped with the slot's current session.
void queueSocketLocked(SocketId id, SocketSlot& s, SocketEvent event, int error) {
  if (event == SocketEvent::read) s.readPending = true;
  queueSocketEventLocked(s.owner, id, s.session, event, error);
}

// The transport releases the link only when there is one (link >= 0). Its Farewell is returned so
// that the caller can tell the peer after unlocking; without a link a default Farewell comes back.
// Handler, host, port and session are left as they are.
Farewell endSocketLocked(SocketSlot& s, bool abortive) {
  Farewell farewell;
  if (s.link >= 0) farewell = socketTransport().releaseLocked(s, abortive);
  s.link = -1;
  s.readPending = false;
  s.state = SocketSlot::idle;
  return farewell;
}

// The session is not renewed, so the queued error still reaches the handler. dispatchSocketEvent
// does not check the state for error events, and the state is now idle.
void failSocketLocked(SocketId id, SocketSlot& s, int error) {
  endSocketLocked(s);
  queueSocketLocked(id, s, SocketEvent::error, error);
}

// Unlike failSocketLocked, this calls the handler at once with the caller's lock released, error
// first and then disconnect. The fresh session drops events already queued for the ended
// connection. The lock is held again on return, but the slot may have changed meanwhile.
void failTransfer(Lock& lock, SocketSlot& s, int error) {
  SocketHandler handler = s.handler;
  void* context = s.context;
  endSocketLocked(s);
  s.session = ++g_session;
  lock.unlock();
  callHandler(handler, context, SocketEvent::error, error);
  callHandler(handler, context, SocketEvent::disconnect, 0);
  lock.lock();
}

// Only the exact spelling "localhost" is mapped.
std::string canonicalHost(const std::string& host) {
  return host == "localhost" ? std::string("127.0.0.1") : host;
}

// The handler and context are copied under the lock and called after it is released. A handler can
// therefore call these functions, which take the same non-recursive mutex. Read and connect events
// are dropped unless the socket is connected at dispatch time.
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

// Ends every slot and clears the table, so every old id becomes invalid. The farewells are
// discarded and no peer is told.
void resetSocketsLocked() {
  for (SocketSlot& s : g_sockets) endSocketLocked(s);
  g_sockets.clear();
  socketTransport().forgetLocked();
}

}  // namespace plat::posix

namespace plat {

using namespace plat::posix;

SocketId createClientSocket(SocketHandler handler, void* context) {
  // currentThread is called before locking because on its first call it takes the mutex itself.
  // The creating thread becomes the owner, whose queue receives the events.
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
  SocketTransport& transport = socketTransport();
  // The Farewell is taken under the lock, but the peer is told only after unlock, and never
  // abortively. No disconnect reaches the handler.
  const Farewell farewell = endSocketLocked(*s);
  *s = SocketSlot{};
  lock.unlock();
  if (farewell.peer) transport.tellEnded(farewell, false);
}

void setSocketPort(SocketId socket, int port) {
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  if (!s) return;
  // Any state other than idle refuses the change, including a lookup still in progress.
  if (s->state != SocketSlot::idle) throw SocketError("Can't change Port while socket is open");
  s->port = port;
}

void setSocketHost(SocketId socket, const char* host) {
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  if (!s) return;
  if (s->state != SocketSlot::idle) throw SocketError("Can't change Host while socket is open");
  // A null host is stored as empty, which setSocketActive then refuses with "No address
  // specified".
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
  // Only a connected socket reports disconnect; one still looking up or connecting ends silently.
  const bool wasConnected = s->state == SocketSlot::connected;
  SocketTransport& transport = socketTransport();
  const Farewell farewell = endSocketLocked(*s, abortive);
  s->session = ++g_session;  // drops events still queued for the old connection
  SocketHandler handler = s->handler;
  void* context = s->context;
  lock.unlock();
  // The transport is told outside the lock, and the handler is called after that.
  if (farewell.peer) transport.tellEnded(farewell, abortive);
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
  // Activating a socket that is already active does nothing.
  if (s->state != SocketSlot::idle) return;
  if (s->host.empty()) throw SocketError("No address specified");
  // The fresh session is taken before connecting is queued. The connecting event therefore belongs
  // to this attempt and comes before any outcome the transport queues in connectLocked.
  s->session = ++g_session;
  s->state = SocketSlot::lookup;
  s->readPending = false;
  queueSocketLocked(socket, *s, SocketEvent::connecting);
  socketTransport().connectLocked(socket, *s);
}

bool socketActive(SocketId socket) {
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  return s && s->state != SocketSlot::idle;
}

int socketSend(SocketId socket, const void* bytes, int count) {
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  // A call that is not connected, or has a count of 0 or less, returns 0 without reaching the
  // transport. The lock is passed on so that the transport may release it.
  if (!s || s->state != SocketSlot::connected || count <= 0) return 0;
  return socketTransport().send(lock, socket, *s, bytes, count);
}

int socketReceive(SocketId socket, void* buffer, int capacity) {
  Lock lock(mutex());
  SocketSlot* s = socketLocked(socket);
  if (!s || s->state != SocketSlot::connected) return 0;
  // readPending is cleared even when capacity is 0 or less, in which case -1 is returned.
  s->readPending = false;
  if (capacity <= 0) return -1;
  return socketTransport().receive(lock, socket, *s, buffer, capacity);
}

}  // namespace plat
