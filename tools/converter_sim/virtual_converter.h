#pragma once
#include <map>
#include <memory>
#include <vector>

#include "platform/testing/virtual_net.h"
#include "tools/converter_sim/converter.h"

// The simulator's engines on the platform's in-memory network, so driver
// tests on the virtual clock meet the same converter. Callbacks run on the
// test's thread (the network's rule), so no thread of its own.
namespace zorv::sim {

class VirtualConverter {
 public:
  // The configuration is completed with finishConfig; ok() tells whether it passed.
  explicit VirtualConverter(SimConfig config);
  ~VirtualConverter();
  VirtualConverter(const VirtualConverter&) = delete;
  VirtualConverter& operator=(const VirtualConverter&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // Listens on every served port of the configured address; refused ports
  // stay unlistened, so connections to them are refused.
  void listen();
  void unlisten();

  std::vector<FrameRecord> log() const { return converter_->log().snapshot(); }
  Converter& converter() { return *converter_; }

 private:
  class PortPeer : public plat::testing::VirtualPeer {
   public:
    PortPeer(Converter& converter, int port) : converter_(converter), port_(port) {}
    void onAccept(plat::testing::ConnId conn) override;
    void onData(plat::testing::ConnId conn, const std::uint8_t* bytes, int count) override;
    void onClose(plat::testing::ConnId conn) override;

   private:
    void apply(plat::testing::ConnId conn, Actions& actions);
    Converter& converter_;
    const int port_;
    std::map<plat::testing::ConnId, std::unique_ptr<Engine>> engines_;
  };

  bool ok_ = false;
  std::string error_;
  std::unique_ptr<Converter> converter_;
  std::vector<std::unique_ptr<PortPeer>> peers_;
  std::vector<int> listening_;
};

}  // namespace zorv::sim
