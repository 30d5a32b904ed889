// The system's socket transport: non-blocking TCP, names looked up on a thread
// of their own, readiness found by the poll of the owner thread's waits.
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
#include <string>
#include <thread>

#include "platform/posix/runtime.h"
#include "platform/posix/sources.h"

namespace plat::posix {

namespace {

void startConnectLocked(SocketId id, SocketSlot& s, in_addr address) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failSocketLocked(id, s, winsockError(errno));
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
  s.link = fd;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    s.state = SocketSlot::connected;
    queueSocketLocked(id, s, SocketEvent::connect);
  } else if (errno == EINPROGRESS) {
    s.state = SocketSlot::connecting;
    wakeLocked(s.owner);
  } else {
    failSocketLocked(id, s, winsockError(errno));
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
        failSocketLocked(id, *s, kWsaHostNotFound);
      } else {
        startConnectLocked(id, *s, reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
      }
    }
    if (found) freeaddrinfo(found);
  }).detach();
}

class TcpTransport final : public SocketTransport {
 public:
  void connectLocked(SocketId id, SocketSlot& s) override {
    in_addr address;
    std::string host = canonicalHost(s.host);
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
      startConnectLocked(id, s, address);
    else
      lookUpInBackground(id, s.session, host);
  }

  Farewell releaseLocked(SocketSlot& s, bool abortive) override {
    if (abortive) {
      // Linger on, for no time: close sends a reset and drops the send queue.
      const linger now{1, 0};
      setsockopt(s.link, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(s.link);
    return {};
  }

  void tellEnded(const Farewell&, bool) override {}

  int send(Lock& lock, SocketId, SocketSlot& s, const void* bytes, int count) override {
    ssize_t sent =
        ::send(s.link, bytes, static_cast<std::size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    failTransfer(lock, s, winsockError(errno));
    return 0;
  }

  int receive(Lock& lock, SocketId id, SocketSlot& s, void* buffer, int capacity) override {
    ssize_t got = recv(s.link, buffer, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
    if (got > 0) return static_cast<int>(got);
    if (got == 0) {
      endSocketLocked(s);
      queueSocketLocked(id, s, SocketEvent::disconnect);
      return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
    failTransfer(lock, s, winsockError(errno));
    return 0;
  }

  // Descriptors are closed as their sockets are let go; nothing else is kept.
  void forgetLocked() override {}
};

}  // namespace

SocketTransport& systemTransport() {
  // Never destroyed: a lookup may still come back while the process exits.
  static TcpTransport* const transport = new TcpTransport;
  return *transport;
}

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
  for (std::size_t i = 0; i < socketTableSizeLocked() && n < fds.size(); ++i) {
    const SocketId id = static_cast<SocketId>(i);
    SocketSlot* s = socketLocked(id);
    if (!s || s->owner != thread || s->link < 0) continue;
    short want = 0;
    if (s->state == SocketSlot::connecting) want = POLLOUT;
    if (s->state == SocketSlot::connected && !s->readPending) want = POLLIN | POLLRDHUP;
    if (!want) continue;
    ids[n] = id;
    sessions[n] = s->session;
    fds[n++] = pollfd{s->link, want, 0};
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
    if (!s || s->session != sessions[k] || s->link != fds[k].fd) continue;
    if (s->state == SocketSlot::connecting) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(s->link, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == 0 && !(fds[k].revents & (POLLERR | POLLHUP))) {
        s->state = SocketSlot::connected;
        queueSocketLocked(ids[k], *s, SocketEvent::connect);
      } else {
        failSocketLocked(ids[k], *s, winsockError(error ? error : ECONNREFUSED));
      }
    } else if (s->state == SocketSlot::connected && !s->readPending) {
      // Readable and not hung up: there are bytes, no need to ask how many.
      if ((fds[k].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) == POLLIN) {
        queueSocketLocked(ids[k], *s, SocketEvent::read);
        continue;
      }
      int available = 0;
      ioctl(s->link, FIONREAD, &available);
      if (available > 0) {
        queueSocketLocked(ids[k], *s, SocketEvent::read);
        continue;
      }
      char probe;
      ssize_t got = recv(s->link, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got > 0) {
        queueSocketLocked(ids[k], *s, SocketEvent::read);
      } else if (got == 0) {
        endSocketLocked(*s);
        queueSocketLocked(ids[k], *s, SocketEvent::disconnect);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        int error = winsockError(errno);
        endSocketLocked(*s);
        queueSocketLocked(ids[k], *s, SocketEvent::error, error);
        queueSocketLocked(ids[k], *s, SocketEvent::disconnect);
      }
    }
  }
}

}  // namespace plat::posix
