#pragma once
#include <memory>
#include <string>
#include <vector>

#include "gateway/config/gateway_options.h"
#include "gateway/system/stream_socket.h"

// The supervisor's status page (--status): an HTTP server thread, a thread
// that takes its workers' report lines and a thread that asks the converter
// now and then through a short-lived probe process. Without --status the
// calls only keep the supervisor's own counts.
namespace gw {

class StatusService {
 public:
  explicit StatusService(const GatewayOptions& o);
  ~StatusService();
  // Starts the threads when --status was given; false with a reason when its
  // address cannot be served; listen: why its listen failed, when it did.
  bool start(std::string& error, sys::ListenFault& listen);
  // Arguments a worker needs to report here (empty when off).
  std::vector<std::string> workerArgs() const;

  void clientStarted(const std::string& peer);
  void clientEnded(const std::string& peer);
  // A refusal or a failure the supervisor logged for a client.
  void clientLine(const std::string& line, const std::string& failure);
  void workerFailed();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace gw
