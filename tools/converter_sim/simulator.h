#pragma once
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/converter_sim/converter.h"
#include "tools/converter_sim/socket_server.h"

// The simulator in-process for tests on real time: real sockets on a
// loopback address, served by a background thread. Log and data blocks may
// be read from any thread while it runs.
namespace zorv::sim {

class Simulator {
 public:
  explicit Simulator(SimConfig config);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Checks the configuration, listens, starts the thread. Returns once listening.
  bool start(std::string* error = nullptr);
  void stop();

  std::vector<FrameRecord> log() const { return converter_->log().snapshot(); }
  std::optional<std::vector<std::uint8_t>> db(int number) const {
    return converter_->blocks().contents(number);
  }
  Converter& converter() { return *converter_; }

 private:
  SimConfig config_;
  bool configOk_ = false;
  std::string configError_;
  std::unique_ptr<Converter> converter_;
  std::unique_ptr<SocketServer> server_;
  std::thread thread_;
};

}  // namespace zorv::sim
