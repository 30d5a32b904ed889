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

#include "tools/converter_sim/frame_reader.h"

// A blocking TCP client with time limits, playing the driver's side on
// loopback in real-time tests.
namespace simtest {

// A loopback address of this process alone (from its pid), so test processes
// running side by side never share ports.
inline std::string uniqueLoopback() {
  const unsigned pid = static_cast<unsigned>(::getpid());
  return "127." + std::to_string(100 + ((pid >> 15) & 0x7F)) + "." +
         std::to_string((pid >> 7) & 0xFF) + "." + std::to_string(1 + (pid & 0x7F));
}

class Client {
 public:
  ~Client() { close(); }

  // 0 on success, else the errno of the failed connect.
  int connectTo(const std::string& host, int port) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      int err = errno;
      close();
      return err;
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return 0;
  }

  bool send(const std::vector<std::uint8_t>& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Next whole frame, or false after timeoutMs or at end of stream.
  bool readFrame(std::vector<std::uint8_t>& frame, int timeoutMs = 3000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!reader_.next(frame)) {
      if (!readSome(until)) return false;
    }
    return true;
  }

  // All raw bytes until end of stream or timeoutMs.
  std::vector<std::uint8_t> readUntilClosed(int timeoutMs = 3000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    raw_.clear();
    keepRaw_ = true;
    while (readSome(until)) {
    }
    keepRaw_ = false;
    return raw_;
  }

  bool eof() const { return eof_; }
  int fd() const { return fd_; }
  std::size_t reads() const { return reads_; }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool readSome(std::chrono::steady_clock::time_point until) {
    if (fd_ < 0 || eof_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    std::uint8_t buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    ++reads_;
    if (keepRaw_) raw_.insert(raw_.end(), buf, buf + n);
    reader_.push(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool eof_ = false;
  bool keepRaw_ = false;
  std::size_t reads_ = 0;
  std::vector<std::uint8_t> raw_;
  zorv::sim::FrameReader reader_;
};

}  // namespace simtest
