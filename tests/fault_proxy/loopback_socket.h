#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Plain blocking TCP on loopback with time limits: the driver's side and the
// converter's side of the fault proxy in its tests.
namespace proxytest {

using Bytes = std::vector<std::uint8_t>;

inline long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline sockaddr_in addressOf(const std::string& host, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  return sa;
}

// One end of a connection; closed when it goes.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&& o) noexcept {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
    return *this;
  }

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  static Socket connectTo(const std::string& host, int port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa = addressOf(host, port);
    if (::connect(s.fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) s.close();
    int one = 1;
    if (s.valid()) setsockopt(s.fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
  }

  bool send(const Bytes& b) const {
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }

  // What came within limitMs, read until n bytes are in, the peer ended
  // (eof, or err set to ECONNRESET and the like) or the time is up.
  struct Reads {
    Bytes bytes;
    int reads = 0;
    bool eof = false;
    int err = 0;
  };
  Reads read(std::size_t n, int limitMs) const {
    Reads r;
    const long long end = nowMs() + limitMs;
    while (r.bytes.size() < n) {
      const long long left = end - nowMs();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      std::uint8_t buf[4096];
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got < 0) {
        r.err = errno;
        break;
      }
      if (got == 0) {
        r.eof = true;
        break;
      }
      ++r.reads;
      r.bytes.insert(r.bytes.end(), buf, buf + got);
    }
    return r;
  }

 private:
  int fd_;
};

// A listening socket: the converter's port behind the proxy.
class Listener {
 public:
  Listener(const std::string& host, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = addressOf(host, port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 8) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool valid() const { return fd_ >= 0; }
  // The next connection within limitMs, or an invalid socket.
  Socket accept(int limitMs) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, limitMs) <= 0) return Socket();
    Socket s(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    int one = 1;
    if (s.valid()) setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
  }

 private:
  int fd_ = -1;
};

}  // namespace proxytest
