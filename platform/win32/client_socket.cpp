#include "platform/client_socket.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/application.h"
#include "platform/common/socket_error_text.h"
#include "platform/common/utf16.h"
#include "platform/win32/thread_window.h"

namespace plat {
namespace {

constexpr int kMaxSockets = 64;
constexpr int kHostCapacity = 256;
constexpr unsigned kGenerations = 16;
static_assert(win32::kSocketMessageBase + kMaxSockets * kGenerations <= win32::kSocketMessageEnd);
static_assert(win32::kLookupMessageBase + kMaxSockets <= win32::kLookupMessageEnd);

enum class State { idle, resolving, connecting, connected };

struct SocketSlot {
  bool used;
  SocketHandler handler;
  void* context;
  HWND window;  // the creating thread's window, where its events arrive
  int port;
  char host[kHostCapacity];
  State state;
  SOCKET sock;
  HANDLE lookup;          // pending name lookup, nullptr for a dotted address
  unsigned long address;  // dotted address, network order
  unsigned generation;    // changes with every close: older events are dropped
  char hostent[MAXGETHOSTSTRUCT];
};

SocketSlot sockets[kMaxSockets];
std::mutex tableLock;

using win32::kLookupMessageBase;
using win32::kSocketMessageBase;

SocketSlot* slotOf(SocketId socket) {
  if (socket < 0 || socket >= kMaxSockets || !sockets[socket].used) return nullptr;
  return &sockets[socket];
}

UINT selectMessage(SocketId id, const SocketSlot& s) {
  return kSocketMessageBase + static_cast<UINT>(id) * kGenerations + s.generation % kGenerations;
}

void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Back to inactive without raising anything; pending events of the old
// connection no longer match the slot.
void closeConnection(SocketSlot& s) {
  if (s.lookup) WSACancelAsyncRequest(s.lookup);
  s.lookup = nullptr;
  if (s.sock != INVALID_SOCKET) closesocket(s.sock);
  s.sock = INVALID_SOCKET;
  s.state = State::idle;
  ++s.generation;
}

void raise(SocketSlot& s, SocketEvent event) {
  SocketHandler handler = s.handler;
  void* context = s.context;
  handler(context, event, nullptr);
}

// The system's message for a socket error, UTF-8; empty where it has none.
void systemText(int code, char* out, std::size_t capacity) {
  wchar_t text[256];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, text, 256, nullptr);
  toUtf8(text, n, out, capacity);
}

// Calls the error handler the way the socket component does: an error nobody
// swallowed goes to the application's error report.
void raiseError(SocketHandler handler, void* context, int code) {
  int errorCode = code;
  handler(context, SocketEvent::error, &errorCode);
  if (errorCode == 0) return;
  char system[256] = {};
  if (isLookupError(errorCode)) systemText(errorCode, system, sizeof system);
  char text[400];
  socketErrorText(errorCode, system, text, sizeof text);
  reportError(text);
}

// The connection is already closed when the handler runs, so it may start a
// new attempt from there.
void fail(SocketSlot& s, int code) {
  closeConnection(s);
  SocketHandler handler = s.handler;
  void* context = s.context;
  win32::guarded([&] { raiseError(handler, context, code); });
}

// A send or receive that failed hard: the error, then the disconnect, both
// before the call returns.
void failTransfer(SocketSlot& s, int code) {
  closeConnection(s);
  SocketHandler handler = s.handler;
  void* context = s.context;
  raiseError(handler, context, code);
  handler(context, SocketEvent::disconnect, nullptr);
}

bool sameAttempt(const SocketSlot& s, unsigned generation, State state) {
  return s.used && s.generation == generation && s.state == state;
}

void startConnect(SocketSlot& s, unsigned long address, SocketId id) {
  if (s.port <= 0 || s.port > 65535) {
    fail(s, WSAEADDRNOTAVAIL);
    return;
  }
  s.sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s.sock == INVALID_SOCKET) {
    fail(s, WSAGetLastError());
    return;
  }
  if (WSAAsyncSelect(s.sock, s.window, selectMessage(id, s), FD_CONNECT | FD_READ | FD_CLOSE) !=
      0) {
    fail(s, WSAGetLastError());
    return;
  }
  // Small frames go out at once: an acknowledgement followed by the next
  // request would otherwise wait for the peer's delayed ACK on every round.
  BOOL noDelay = TRUE;
  setsockopt(s.sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
             sizeof noDelay);
  s.state = State::connecting;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(s.port));
  to.sin_addr.s_addr = address;
  if (connect(s.sock, reinterpret_cast<sockaddr*>(&to), sizeof to) == SOCKET_ERROR) {
    int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) fail(s, code);
  }
}

}  // namespace

SocketId createClientSocket(SocketHandler handler, void* context) {
  startWinsock();
  HWND window = win32::threadWindow();
  if (!window || !handler) return -1;
  std::lock_guard<std::mutex> lock(tableLock);
  for (int i = 0; i < kMaxSockets; ++i) {
    SocketSlot& s = sockets[i];
    if (s.used) continue;
    s.used = true;
    s.handler = handler;
    s.context = context;
    s.window = window;
    s.port = 0;
    s.host[0] = '\0';
    s.state = State::idle;
    s.sock = INVALID_SOCKET;
    s.lookup = nullptr;
    s.address = 0;
    ++s.generation;
    return i;
  }
  return -1;
}

void destroyClientSocket(SocketId socket) {
  SocketSlot* s = slotOf(socket);
  if (!s) return;
  closeConnection(*s);
  std::lock_guard<std::mutex> lock(tableLock);
  s->used = false;
}

void setSocketPort(SocketId socket, int port) {
  SocketSlot* s = slotOf(socket);
  if (!s) return;
  if (s->state != State::idle) throw SocketError("Can't change Port while socket is open");
  s->port = port;
}

void setSocketHost(SocketId socket, const char* host) {
  SocketSlot* s = slotOf(socket);
  if (!s) return;
  if (s->state != State::idle) throw SocketError("Can't change Host while socket is open");
  std::snprintf(s->host, sizeof s->host, "%s", host ? host : "");
}

int socketPort(SocketId socket) {
  SocketSlot* s = slotOf(socket);
  return s ? s->port : 0;
}

void abortSocket(SocketId socket) {
  SocketSlot* s = slotOf(socket);
  if (!s || s->state == State::idle) return;
  if (s->sock != INVALID_SOCKET) {
    // Linger on, for no time: closesocket sends a reset and drops the send
    // queue.
    const linger now{1, 0};
    setsockopt(s->sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
  }
  setSocketActive(socket, false);
}

void setSocketActive(SocketId socket, bool active) {
  SocketSlot* s = slotOf(socket);
  if (!s) return;
  if (!active) {
    if (s->state == State::idle) return;
    bool wasConnected = s->state == State::connected;
    closeConnection(*s);
    if (wasConnected) raise(*s, SocketEvent::disconnect);
    return;
  }
  if (s->state != State::idle) return;
  if (s->host[0] == '\0') throw SocketError("No address specified");
  s->state = State::resolving;
  UINT message = kLookupMessageBase + static_cast<UINT>(socket);
  // The connecting event comes first, from message processing; a dotted
  // address goes on to connect from there, a name when its lookup is done
  // (that answer is queued behind this one).
  PostMessageA(s->window, message, 0, static_cast<LPARAM>(s->generation));
  s->address = inet_addr(s->host);
  if (s->address != INADDR_NONE) return;
  s->lookup = WSAAsyncGetHostByName(s->window, message, s->host, s->hostent, sizeof s->hostent);
  if (!s->lookup) fail(*s, WSAGetLastError());
}

bool socketActive(SocketId socket) {
  SocketSlot* s = slotOf(socket);
  return s && s->state != State::idle;
}

int socketSend(SocketId socket, const void* bytes, int count) {
  SocketSlot* s = slotOf(socket);
  if (!s || s->state != State::connected || !bytes || count <= 0) return 0;
  int sent = send(s->sock, static_cast<const char*>(bytes), count, 0);
  if (sent != SOCKET_ERROR) return sent;
  int code = WSAGetLastError();
  if (code != WSAEWOULDBLOCK) failTransfer(*s, code);
  return 0;
}

int socketReceive(SocketId socket, void* buffer, int capacity) {
  SocketSlot* s = slotOf(socket);
  if (!s || s->state != State::connected) return 0;
  if (!buffer || capacity <= 0) return -1;
  int got = recv(s->sock, static_cast<char*>(buffer), capacity, 0);
  if (got != SOCKET_ERROR) return got;
  int code = WSAGetLastError();
  if (code == WSAEWOULDBLOCK) return -1;
  failTransfer(*s, code);
  return 0;
}

namespace win32 {

void onLookupMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  SocketId id = static_cast<SocketId>(message - kLookupMessageBase);
  SocketSlot* s = slotOf(id);
  if (!s || s->state != State::resolving) return;
  if (wParam == 0) {
    // The connecting event of this attempt, not of an older one.
    unsigned generation = static_cast<unsigned>(lParam);
    if (generation != s->generation) return;
    guarded([&] { raise(*s, SocketEvent::connecting); });
    if (!sameAttempt(*s, generation, State::resolving)) return;  // the handler closed it
    if (!s->lookup) startConnect(*s, s->address, id);
    return;
  }
  if (reinterpret_cast<HANDLE>(wParam) != s->lookup) return;  // an older lookup
  s->lookup = nullptr;
  int code = WSAGETASYNCERROR(lParam);
  const auto* entry = reinterpret_cast<const hostent*>(s->hostent);
  if (code == 0 && (entry->h_addrtype != AF_INET || !entry->h_addr_list || !entry->h_addr_list[0]))
    code = WSAHOST_NOT_FOUND;
  if (code != 0) {
    fail(*s, code);
    return;
  }
  unsigned long address;
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  startConnect(*s, address, id);
}

void onSocketMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  UINT offset = message - kSocketMessageBase;
  SocketId id = static_cast<SocketId>(offset / kGenerations);
  SocketSlot* s = slotOf(id);
  if (!s || s->generation % kGenerations != offset % kGenerations) return;
  if (s->sock == INVALID_SOCKET || static_cast<SOCKET>(wParam) != s->sock) return;
  int code = WSAGETSELECTERROR(lParam);
  switch (WSAGETSELECTEVENT(lParam)) {
    case FD_CONNECT:
      if (s->state != State::connecting) return;
      if (code != 0) {
        fail(*s, code);
        return;
      }
      s->state = State::connected;
      guarded([&] { raise(*s, SocketEvent::connect); });
      return;
    case FD_READ:
      if (s->state == State::connected) guarded([&] { raise(*s, SocketEvent::read); });
      return;
    case FD_CLOSE: {
      if (s->state != State::connected) return;
      // Bytes that came with the close are offered once more before it.
      u_long pending = 0;
      unsigned generation = s->generation;
      if (ioctlsocket(s->sock, FIONREAD, &pending) == 0 && pending > 0) {
        guarded([&] { raise(*s, SocketEvent::read); });
        if (!sameAttempt(*s, generation, State::connected)) return;
      }
      closeConnection(*s);
      guarded([&] { raise(*s, SocketEvent::disconnect); });
      return;
    }
    default:
      return;
  }
}

}  // namespace win32
}  // namespace plat
