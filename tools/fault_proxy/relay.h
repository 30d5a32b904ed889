#pragma once
#include <poll.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/fault_proxy/answer_edits.h"
#include "tools/fault_proxy/fault_plan.h"
#include "tools/fault_proxy/proxy_options.h"

// The connections between the driver's side and the converter's: accepted on
// the listen address, dialled to the same port at the target, and the bytes
// between them moved through the faults of a FaultPlan. One thread calls
// everything here, from one poll() loop (collect, poll, serve).
namespace zorv::proxy {

class Relay {
 public:
  Relay(const ProxyOptions& options, FaultPlan& plan);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Binds and listens on every port; false with the reason otherwise.
  bool open(std::string& error);
  // Appends the descriptors to wait for now, with the events wanted.
  void collect(std::vector<pollfd>& fds, std::uint64_t now);
  // Handles what poll() reported for the entries collect() added (from
  // first on), then writes every chunk that is due.
  void serve(const std::vector<pollfd>& fds, std::size_t first, std::uint64_t now);
  // The next moment something must happen without a socket event (a held
  // chunk falls due, a stall ends); 0 when nothing waits.
  std::uint64_t nextWake(std::uint64_t now) const;
  // Resets every connection, both sides (RST, not FIN).
  void resetAll();
  // "connections=N accepted=N refused=N resets=N to_converter=N to_client=N"
  std::string status() const;

 private:
  struct Chunk {
    std::uint64_t due;
    std::vector<std::uint8_t> bytes;
    std::size_t sent = 0;
  };
  struct Side {
    int fd = -1;
    std::deque<Chunk> out;     // bytes to write to this side, oldest first
    bool blocked = false;      // the last write would have blocked
    bool readEnded = false;    // this side sent FIN
    bool writeShut = false;    // FIN passed on to this side
    std::uint64_t paceAt = 0;  // while dripping: when the next byte may leave
  };
  struct Pair {
    int port = 0;
    Side client;        // the driver's connection
    Side target;        // the converter's
    AnswerEdits edits;  // the converter's answers, on a station's port
    bool dialing = true;
    bool dead = false;
  };
  enum class What { listener, client, target };
  struct Watch {
    What what;
    std::size_t index;  // into listeners_ or pairs_
  };

  void acceptAll(int listenFd, int port, std::uint64_t now);
  void finishDial(Pair& p);
  void readFrom(Pair& p, bool fromClient, std::uint64_t now);
  void flush(Pair& p, Side& s, const Side& other, std::uint64_t now);
  void reset(Pair& p);
  void say(const std::string& line) const;

  const ProxyOptions& options_;
  FaultPlan& plan_;
  struct Listener {
    int fd;
    int port;
  };
  std::vector<Listener> listeners_;
  std::vector<std::unique_ptr<Pair>> pairs_;
  std::vector<Watch> watches_;  // one per pollfd that collect() added
  std::vector<std::uint8_t> readBuffer_;
  std::uint64_t accepted_ = 0;
  std::uint64_t refused_ = 0;
  std::uint64_t resets_ = 0;
  std::uint64_t toConverter_ = 0;
  std::uint64_t toClient_ = 0;
};

}  // namespace zorv::proxy
