#pragma once
#include <cstdint>
#include <vector>

#include "tools/converter_sim/frame_log.h"
#include "tools/converter_sim/s7_backend.h"
#include "tools/converter_sim/sim_config.h"

// Passes each S7 PDU to a real S7 server over ISO-on-TCP (RFC 1006) and its
// answer back unchanged. Connects on the first PDU; one upstream connection
// per client connection. Blocking with time limits: a test tool, not a router.
namespace zorv::sim {

class UpstreamS7 : public S7Backend {
 public:
  UpstreamS7(const UpstreamSetup& setup, FrameLog& log, int conn);
  ~UpstreamS7() override;
  std::vector<std::uint8_t> handle(const std::vector<std::uint8_t>& pdu) override;

  static constexpr int kTimeoutMs = 5000;

 private:
  bool connectUpstream();
  bool sendAll(const std::uint8_t* p, std::size_t n);
  // One TPKT from what was read before or from as much as one read gives.
  bool readTpkt(std::vector<std::uint8_t>& tpkt);
  void fail(const std::string& why);

  const UpstreamSetup setup_;
  FrameLog& log_;
  const int conn_;
  int fd_ = -1;
  std::vector<std::uint8_t> inbox_;  // read, not yet taken as a TPKT
};

// CR with calling TSAP 01 00 and called TSAP 01 (rack * 32 + slot).
std::vector<std::uint8_t> makeIsoConnectionRequest(int rack, int slot);

}  // namespace zorv::sim
