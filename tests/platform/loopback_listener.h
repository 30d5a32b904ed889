#pragma once
// A plain blocking TCP listener on 127.0.0.1 for the socket tests, serviced
// from the test's own thread: a connection the client made is already in the
// backlog, so accept() and small sends never block for long.
#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platformtest {

#if defined(_WIN32)
using RawSocket = SOCKET;
inline void closeRaw(RawSocket s) {
  closesocket(s);
}
constexpr RawSocket kNoRawSocket = INVALID_SOCKET;
#else
using RawSocket = int;
inline void closeRaw(RawSocket s) {
  close(s);
}
constexpr RawSocket kNoRawSocket = -1;
#endif

class LoopbackListener {
 public:
  LoopbackListener() {
#if defined(_WIN32)
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(listener_, 4);
    socklen_t length = sizeof at;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
  }
  ~LoopbackListener() {
    if (peer_ != kNoRawSocket) closeRaw(peer_);
    closeRaw(listener_);
  }
  int port() const {
    return port_;
  }
  bool accept() {
    peer_ = ::accept(listener_, nullptr, nullptr);
    return peer_ != kNoRawSocket;
  }
  void send(const void* bytes, int count) {
    ::send(peer_, static_cast<const char*>(bytes), count, 0);
  }
  std::string receive(int count) {
    std::string got;
    char buffer[256];
    while (static_cast<int>(got.size()) < count) {
      int n = ::recv(peer_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  RawSocket peer() const {
    return peer_;
  }
  void closePeer() {
    closeRaw(peer_);
    peer_ = kNoRawSocket;
  }

 private:
  RawSocket listener_ = kNoRawSocket;
  RawSocket peer_ = kNoRawSocket;
  int port_ = 0;
};

// A loopback port nobody listens on: bound once, then released.
inline int refusedPort() {
  LoopbackListener probe;
  return probe.port();
}

}  // namespace platformtest
