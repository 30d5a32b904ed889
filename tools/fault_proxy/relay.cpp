/*
 * Relays TCP between the driver and the converter while applying a FaultPlan. Each accepted
 * connection becomes a Pair of a client Side and a target Side, dialled to the same port at the
 * target address. Bytes read on one Side are queued as timed chunks on the other, where stalls,
 * delays, splitting, dripping, corruption and answer edits take effect. Each loop turn, collect
 * lists the descriptors to poll and records in watches_ what each one is; serve must then get the
 * same poll array back with the offset where collect began.
 */
#include "tools/fault_proxy/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorv::proxy {
namespace {

// Split answers leave one byte per write, this far apart, so that the
// receiver reads them one by one too.
constexpr std::uint64_t kSplitGapMs = 1;
// Largest single recv; each chunk read is then copied to its own size.
constexpr std::size_t kReadSize = 65536;

sockaddr_in addressOf(const std::string& host, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  return sa;
}

void noDelay(int fd) {
  int one = 1;
  // Small chunks, such as dripped single bytes, go out at once instead of being held back by
  // Nagle's algorithm.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Closing with a zero linger time sends RST instead of FIN.
void closeWithReset(int& fd) {
  if (fd < 0) return;
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
  // fd is set to -1, so a second close on the same field does nothing.
  fd = -1;
}

void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// The plan is held by reference, so it must outlive the relay.
Relay::Relay(const ProxyOptions& options, FaultPlan& plan)
    : options_(options), plan_(plan), readBuffer_(kReadSize) {}

Relay::~Relay() {
  for (auto& p : pairs_) {
    closeQuietly(p->client.fd);
    closeQuietly(p->target.fd);
  }
  for (auto& l : listeners_) ::close(l.fd);
}

bool Relay::open(std::string& error) {
  for (int port : proxyPorts(options_)) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      error = "socket: " + std::string(strerror(errno));
      return false;
    }
    int one = 1;
    // SO_REUSEADDR lets the ports be bound again while old connections linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = addressOf(options_.listen, port);
    // Backlog 16; acceptAll drains the queue on each readiness.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
      error = "cannot listen on " + options_.listen + ":" + std::to_string(port) + ": " +
              strerror(errno);
      ::close(fd);
      return false;
    }
    // On a later failure, listeners already opened stay in listeners_, and the destructor closes
    // them.
    listeners_.push_back({fd, port});
  }
  return true;
}

void Relay::collect(std::vector<pollfd>& fds, std::uint64_t now) {
  // watches_ is rebuilt in step with fds, one entry per pollfd pushed here, so serve can map the
  // k-th entry back to a listener or a pair's side.
  watches_.clear();
  // A stall holds everything: nothing is read, written or accepted.
  const bool stalled = plan_.stalled(now);
  if (!stalled) {
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      fds.push_back({listeners_[i].fd, POLLIN, 0});
      watches_.push_back({What::listener, i});
    }
  }
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    Pair& p = *pairs_[i];
    if (p.dialing) {
      // A pair still dialing is watched for POLLOUT even during a stall, so its dial can complete
      // or fail.
      fds.push_back({p.target.fd, POLLOUT, 0});
      watches_.push_back({What::target, i});
      continue;
    }
    if (stalled) continue;
    for (Side* s : {&p.client, &p.target}) {
      short events = 0;
      // A side is read until its peer's FIN; write readiness is asked for only while a send has
      // hit a full buffer.
      if (!s->readEnded) events |= POLLIN;
      if (s->blocked) events |= POLLOUT;
      if (events == 0) continue;
      fds.push_back({s->fd, events, 0});
      watches_.push_back({s == &p.client ? What::client : What::target, i});
    }
  }
}

void Relay::serve(const std::vector<pollfd>& fds, std::size_t first, std::uint64_t now) {
  for (std::size_t k = 0; k < watches_.size() && first + k < fds.size(); ++k) {
    const pollfd& f = fds[first + k];
    if (f.revents == 0) continue;
    const Watch& w = watches_[k];
    if (w.what == What::listener) {
      acceptAll(listeners_[w.index].fd, listeners_[w.index].port, now);
      continue;
    }
    Pair& p = *pairs_[w.index];
    // A pair reset earlier in this same pass is skipped; it is erased below.
    if (p.dead) continue;
    if (p.dialing) {
      finishDial(p);
      continue;
    }
    Side& s = w.what == What::client ? p.client : p.target;
    if (f.revents & POLLOUT) s.blocked = false;
    // POLLHUP and POLLERR also lead to recv, which then reports the end or the error.
    if (f.revents & (POLLIN | POLLHUP | POLLERR)) readFrom(p, w.what == What::client, now);
  }
  // Queued chunks leave only here, so during a stall nothing is sent and chunks wait until the
  // stall ends.
  if (!plan_.stalled(now)) {
    for (auto& p : pairs_) {
      if (p->dead || p->dialing) continue;
      // Bytes to the converter go first, then bytes to the driver; the second flush is skipped if
      // the first one reset the pair.
      flush(*p, p->target, p->client, now);
      if (!p->dead) flush(*p, p->client, p->target, now);
      // Both ways ended and passed on: the pair is done.
      if (!p->dead && p->client.writeShut && p->target.writeShut) {
        closeQuietly(p->client.fd);
        closeQuietly(p->target.fd);
        p->dead = true;
        say("closed port " + std::to_string(p->port));
      }
    }
  }
  // Dead pairs are removed only here, after every watch has been served, since watches_ holds
  // indexes into pairs_.
  pairs_.erase(std::remove_if(pairs_.begin(), pairs_.end(), [](const auto& p) { return p->dead; }),
               pairs_.end());
}

std::uint64_t Relay::nextWake(std::uint64_t now) const {
  // During a stall, the only wake needed is the stall's end.
  if (plan_.stalled(now)) return plan_.stallEnd();
  std::uint64_t next = 0;
  for (const auto& p : pairs_) {
    for (const Side* s : {&p->client, &p->target}) {
      // A blocked side waits for POLLOUT instead of a time; 0 means nothing queued is waiting on
      // time.
      if (s->out.empty() || s->blocked) continue;
      const std::uint64_t due = s->out.front().due;
      if (next == 0 || due < next) next = due;
    }
  }
  return next;
}

void Relay::resetAll() {
  for (auto& p : pairs_) {
    if (!p->dead) reset(*p);
  }
}

std::string Relay::status() const {
  return "connections=" + std::to_string(pairs_.size()) + " accepted=" + std::to_string(accepted_) +
         " refused=" + std::to_string(refused_) + " resets=" + std::to_string(resets_) +
         " to_converter=" + std::to_string(toConverter_) +
         " to_client=" + std::to_string(toClient_);
}

void Relay::acceptAll(int listenFd, int port, std::uint64_t now) {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // accept4 fails with EAGAIN once the queue is empty, and any failure ends the drain.
    if (fd < 0) return;
    // While refusing, each new connection is accepted and then closed with RST, so the driver sees
    // its connection reset.
    if (plan_.refusing(now)) {
      closeWithReset(fd);
      ++refused_;
      say("refused port " + std::to_string(port));
      continue;
    }
    ++accepted_;
    auto p = std::make_unique<Pair>();
    p->port = port;
    p->client.fd = fd;
    noDelay(fd);
    p->target.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in sa = addressOf(options_.target, port);
    if (p->target.fd < 0 ||
        (::connect(p->target.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 &&
         errno != EINPROGRESS)) {
      // The converter is not there: the driver sees its connection reset.
      closeWithReset(p->client.fd);
      closeQuietly(p->target.fd);
      say("no converter at port " + std::to_string(port));
      continue;
    }
    noDelay(p->target.fd);
    say("accepted port " + std::to_string(port));
    pairs_.push_back(std::move(p));
  }
}

void Relay::finishDial(Pair& p) {
  int err = 0;
  socklen_t len = sizeof err;
  // SO_ERROR holds the connect's outcome once the socket is writable; a failed getsockopt counts
  // its own errno as the outcome.
  if (getsockopt(p.target.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err == EINPROGRESS) return;
  if (err != 0) {
    closeWithReset(p.client.fd);
    closeQuietly(p.target.fd);
    p.dead = true;
    say("no converter at port " + std::to_string(p.port));
    return;
  }
  p.dialing = false;
}

void Relay::readFrom(Pair& p, bool fromClient, std::uint64_t now) {
  Side& from = fromClient ? p.client : p.target;
  Side& to = fromClient ? p.target : p.client;
  // One recv per readiness; any further data is picked up after the next poll.
  const ssize_t n = ::recv(from.fd, readBuffer_.data(), readBuffer_.size(), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n < 0) {
    reset(p);  // a reset on one side is passed on as a reset
    return;
  }
  if (n == 0) {
    // The FIN is not passed on here; flush shuts the other side's write once its queue is empty.
    from.readEnded = true;
    return;
  }
  // A chunk keeps only its own bytes: delayed chunks may pile up.
  std::vector<std::uint8_t> buf(readBuffer_.begin(), readBuffer_.begin() + n);
  (fromClient ? toConverter_ : toClient_) += buf.size();
  // Corruption counts bytes as read from the converter, before answer edits, and on every port
  // including 511.
  if (!fromClient) plan_.corrupt(buf.data(), buf.size());
  std::vector<bool> answerBytes;  // which of buf belong to answers
  if (!fromClient && p.port != kInfoPort) {
    std::vector<std::uint8_t> edited;
    // On station ports the answer edits may change the chunk's bytes and mark which are answer
    // bytes; an empty result queues nothing.
    p.edits.pass(buf.data(), buf.size(), plan_, edited, &answerBytes);
    buf = std::move(edited);
    if (buf.empty()) return;
  }
  // Later chunks never overtake earlier ones, whatever their delay.
  std::uint64_t due = now + plan_.delayMs(now);
  // Suppose a chunk is queued due at 1500 under delay 500, then delay is switched off and another
  // chunk is read at 1100: the later chunk still waits until 1500.
  if (!to.out.empty()) due = std::max(due, to.out.back().due);
  // Drip and split apply only to bytes from the converter.
  const std::uint32_t drip = fromClient ? 0 : plan_.dripMs(now);
  if (drip > 0) {
    const bool answersOnly = plan_.dripAnswersOnly();
    auto dripped = [&](std::size_t i) {
      // Without answers every byte drips. With answers only marked answer bytes drip, and
      // answerBytes stays empty on the information port, so nothing drips there.
      return !answersOnly || (i < answerBytes.size() && answerBytes[i]);
    };
    // With drip 50, 3 bytes read at 1000 and paceAt 0, the bytes are due at 1000, 1050 and 1100,
    // and paceAt becomes 1150.
    for (std::size_t i = 0; i < buf.size();) {
      if (dripped(i)) {
        // The gap holds across reads too: a byte never leaves sooner after
        // the last one.
        due = std::max(due, to.paceAt);
        to.out.push_back({due, {buf[i]}});
        to.paceAt = due + drip;
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < buf.size() && !dripped(end)) ++end;
      to.out.push_back(
          {due, std::vector<std::uint8_t>(buf.begin() + static_cast<std::ptrdiff_t>(i),
                                          buf.begin() + static_cast<std::ptrdiff_t>(end))});
      i = end;
    }
  } else if (!fromClient && plan_.splitting(now)) {
    for (std::uint8_t b : buf) {
      to.out.push_back({due, {b}});
      // Split bytes leave 1 ms apart from the chunk's due time; paceAt is neither read nor moved
      // here.
      due += kSplitGapMs;
    }
  } else {
    to.out.push_back({due, std::move(buf)});
  }
}

void Relay::flush(Pair& p, Side& s, const Side& other, std::uint64_t now) {
  // Only chunks whose time has come are sent; a partial send keeps its place and sent offset, so
  // the next call resumes mid-chunk.
  while (!s.out.empty() && !s.blocked && s.out.front().due <= now) {
    Chunk& c = s.out.front();
    const ssize_t n =
        ::send(s.fd, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      s.blocked = true;
      return;
    }
    // Any send error other than a full buffer resets both sides.
    if (n < 0) {
      reset(p);
      return;
    }
    c.sent += static_cast<std::size_t>(n);
    if (c.sent == c.bytes.size()) s.out.pop_front();
  }
  // The other side's FIN follows the last of its bytes.
  if (other.readEnded && s.out.empty() && !s.writeShut) {
    ::shutdown(s.fd, SHUT_WR);
    s.writeShut = true;
  }
}

void Relay::reset(Pair& p) {
  // Both descriptors close with RST; the pair is only marked dead here and is erased at the end of
  // serve.
  closeWithReset(p.client.fd);
  closeWithReset(p.target.fd);
  p.dead = true;
  ++resets_;
  say("reset port " + std::to_string(p.port));
}

void Relay::say(const std::string& line) const {
  if (options_.verbose) std::fprintf(stderr, "zorv_fault_proxy: %s\n", line.c_str());
}

}  // namespace zorv::proxy
