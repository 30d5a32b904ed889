#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/converter_sim/converter.h"

// The converter on real sockets: one thread, one poll() loop, any number of
// connections. Delayed writes wait in a per-connection queue.
namespace zorv::sim {

class SocketServer {
 public:
  explicit SocketServer(Converter& converter);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Binds every listening port on the configured address.
  bool open(std::string& error);
  // Serves until requestStop; then closes every socket.
  void run();
  // Safe from a signal handler and from any thread.
  void requestStop();

 private:
  struct Pending {
    std::uint64_t due;
    Action action;
  };
  struct Conn {
    int fd = -1;
    int port = 0;
    std::unique_ptr<Engine> engine;
    std::vector<Pending> queue;        // by due time, stable
    std::vector<std::uint8_t> unsent;  // rest of a write the socket did not take
    bool dead = false;
  };
  struct Listener {
    int fd;
    int port;
  };

  std::uint64_t now() const;
  void accept(const Listener& l);
  void readFrom(Conn& c);
  void schedule(Conn& c, Actions& actions);
  void flush(Conn& c);
  void closeConn(Conn& c);

  Converter& converter_;
  std::vector<Listener> listeners_;
  std::vector<std::unique_ptr<Conn>> conns_;
  int wake_[2] = {-1, -1};
  std::uint64_t start_ = 0;
};

}  // namespace zorv::sim
