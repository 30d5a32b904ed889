// zorv_bench_relay: the least any process on a TCP path can cost. It accepts
// on one loopback address and relays bytes both ways to another, a thread
// per connection, poll, one read and one write per burst, nothing else. Two
// of them in a row stand for the gateway's worker and the converter: what
// they add is the floor for those two hops on this machine.
//   zorv_bench_relay LISTEN_ADDR:PORT TARGET_ADDR:PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

bool parse(const std::string& text, sockaddr_in& out) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  if (port <= 0 || port > 65535) return false;
  out.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) != 1) return false;
  // A bench tool: it never leaves this machine.
  return (ntohl(out.sin_addr.s_addr) >> 24) == 127;
}

void noDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool writeAll(int fd, const char* p, ssize_t n) {
  while (n > 0) {
    const ssize_t k = send(fd, p, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= k;
  }
  return true;
}

void relay(int client, sockaddr_in target) {
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server >= 0 && connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
    noDelay(server);
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[16384];
    for (bool open = true; open;) {
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (!fds[i].revents) continue;
        const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
        open = n > 0 && writeAll(fds[1 - i].fd, buffer, n);
      }
    }
  }
  if (server >= 0) close(server);
  close(client);
}

}  // namespace

int main(int argc, char** argv) {
  sockaddr_in listenAt{}, target{};
  if (argc != 3 || !parse(argv[1], listenAt) || !parse(argv[2], target)) {
    std::fprintf(stderr, "usage: zorv_bench_relay LISTEN_ADDR:PORT TARGET_ADDR:PORT (loopback)\n");
    return 2;
  }
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listener, reinterpret_cast<sockaddr*>(&listenAt), sizeof listenAt) != 0 ||
      listen(listener, 64) != 0) {
    std::perror("zorv_bench_relay: listen");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return 1;
    }
    noDelay(client);
    std::thread(relay, client, target).detach();
  }
}
