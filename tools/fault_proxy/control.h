#pragma once
#include <poll.h>

#include <functional>
#include <string>
#include <vector>

// Where the proxy's commands come from: lines on stdin, answered on stdout,
// and lines on the connections of an optional loopback control port,
// answered on the same connection. One thread calls everything here, from
// the proxy's poll() loop.
namespace zorv::proxy {

class Control {
 public:
  // Runs one command line and gives its one reply line.
  using Handler = std::function<std::string(const std::string& line)>;

  Control() = default;
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Listens on address:port for control connections (port 0: stdin only).
  bool open(const std::string& address, int port, std::string& error);
  void collect(std::vector<pollfd>& fds);
  // Reads what poll() reported for the entries collect() added (from first
  // on) and answers every whole line.
  void serve(const std::vector<pollfd>& fds, std::size_t first, const Handler& handler);

 private:
  struct Source {
    int fd;              // 0 for stdin
    std::string buffer;  // a line not yet whole
  };
  // false when the source has ended.
  bool readLines(Source& s, const Handler& handler);

  int listenFd_ = -1;
  bool stdinOpen_ = true;
  Source stdin_{0, {}};
  std::vector<Source> peers_;
};

}  // namespace zorv::proxy
