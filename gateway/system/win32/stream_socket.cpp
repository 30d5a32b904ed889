// Winsock first: it must come before the rest of the system headers.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include "gateway/system/stream_socket.h"

#include "gateway/system/win32/socket_helpers.h"

namespace gw::sys {

namespace win32 {

std::string lastError(const char* what) {
  return std::string(what) + " failed (error " + std::to_string(WSAGetLastError()) + ")";
}

bool readable(SOCKET s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // The milliseconds are split into seconds and microseconds: 2500 ms becomes {2, 500000}.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores select's first argument; a result above 0 means the one socket in the set is
  // readable, which includes a pending connection on a listener or a closed connection.
  return select(0, &set, nullptr, nullptr, &tv) > 0;
}

SOCKET boundToLoopback(int type, u_short& port) {
  SOCKET s = socket(AF_INET, type, 0);
  if (s == INVALID_SOCKET) return s;
  noInherit(s);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // sin_port stays 0, so bind picks a free port, and getsockname reads back the one it chose.
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  port = ntohs(sa.sin_port);
  return s;
}

void noInherit(SOCKET s) {
  // A SOCKET is a kernel handle that started processes could inherit; clearing the flag keeps it
  // out of them.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

void noDelay(SOCKET s) {
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

}  // namespace win32

bool startup(std::string& error) {
  WSADATA data;
  // Asks for Winsock 2.2; the socket calls of these files need this to have succeeded first.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    error = "WSAStartup failed";
    return false;
  }
  return true;
}

Socket listenOn(const std::string& address, int port, std::string& error, ListenFault* fault) {
  // fault starts as cannotBind so that every early return reports it; only a bind or listen
  // failure for a port in use or denied becomes taken, and success sets none.
  if (fault) *fault = ListenFault::cannotBind;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<u_short>(port));
  // Only dotted IPv4 text is accepted; a host name or an IPv6 address is refused here.
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    error = "not an IPv4 address: " + address;
    return kNoSocket;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    error = win32::lastError("socket");
    return kNoSocket;
  }
  // Workers must not inherit the listener.
  win32::noInherit(s);
  BOOL exclusive = TRUE;
  // With SO_EXCLUSIVEADDRUSE no other socket can bind this port while it is held.
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 64) != 0) {
    // Another program's exclusive use of the port reads as WSAEACCES.
    const int why = WSAGetLastError();
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
            win32::lastError("bind/listen");
    if (why == WSAEADDRNOTAVAIL) error += " (not an address of this machine)";
    if (fault && (why == WSAEADDRINUSE || why == WSAEACCES)) *fault = ListenFault::taken;
    closesocket(s);
    return kNoSocket;
  }
  if (fault) *fault = ListenFault::none;
  return static_cast<Socket>(s);
}

Socket acceptClient(Socket listener, int timeoutMs, std::string& peer) {
  // Waits up to timeoutMs for a pending connection; a timeout and a failed accept both give
  // kNoSocket.
  if (!win32::readable(static_cast<SOCKET>(listener), timeoutMs)) return kNoSocket;
  sockaddr_in sa{};
  int len = sizeof sa;
  SOCKET s = accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&sa), &len);
  if (s == INVALID_SOCKET) return kNoSocket;
  win32::noInherit(s);
  win32::noDelay(s);
  // A client whose machine vanishes without closing ends its relay too.
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  peer = std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
  return static_cast<Socket>(s);
}

bool clientAlreadyGone(Socket s) {
  // Peeks one byte without taking it: an orderly close (0) or an error means gone, while pending
  // data stays queued for the worker.
  if (!win32::readable(static_cast<SOCKET>(s), 0)) return false;
  char byte;
  return recv(static_cast<SOCKET>(s), &byte, 1, MSG_PEEK) <= 0;
}

// recv's result as it is: bytes read, 0 when the peer closed, or SOCKET_ERROR.
int receiveSome(Socket s, void* buffer, int capacity) {
  return recv(static_cast<SOCKET>(s), static_cast<char*>(buffer), capacity, 0);
}

bool sendAll(Socket s, const void* bytes, std::size_t count) {
  const char* p = static_cast<const char*>(bytes);
  // send may take only part of the bytes, so it loops; 0 or an error gives false with part of the
  // data possibly sent.
  while (count > 0) {
    int n = send(static_cast<SOCKET>(s), p, static_cast<int>(count), 0);
    if (n <= 0) return false;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

void shutdownSocket(Socket s) {
  // SD_BOTH ends both directions but leaves the socket to be closed by closeSocket.
  shutdown(static_cast<SOCKET>(s), SD_BOTH);
}

void closeSocket(Socket s) {
  // Closing kNoSocket does nothing.
  if (s != kNoSocket) closesocket(static_cast<SOCKET>(s));
}

}  // namespace gw::sys
