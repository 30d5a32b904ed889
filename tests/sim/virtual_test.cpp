#include <gtest/gtest.h>

#include "platform/client_socket.h"
#include "platform/clock.h"
#include "platform/testing/virtual_time.h"
#include "platform/window.h"
#include "tests/sim/engine_harness.h"
#include "tools/converter_sim/virtual_converter.h"

using namespace simtest;

// The simulator's engines on the in-memory network of the virtual clock:
// exact times, no real sockets.

namespace {

struct VClient {
  plat::SocketId id;
  Bytes toSendOnConnect;
  Bytes received;
  std::uint32_t connectedAt = 0;
  std::vector<std::uint32_t> readAt;
  bool refused = false;

  VClient() { id = plat::createClientSocket(&VClient::handle, this); }
  ~VClient() { plat::destroyClientSocket(id); }

  static void handle(void* context, plat::SocketEvent event, int* errorCode) {
    auto* self = static_cast<VClient*>(context);
    if (event == plat::SocketEvent::connect) {
      self->connectedAt = plat::tickCount();
      plat::socketSend(self->id, self->toSendOnConnect.data(),
                       static_cast<int>(self->toSendOnConnect.size()));
    } else if (event == plat::SocketEvent::read) {
      std::uint8_t buf[512];
      int n = plat::socketReceive(self->id, buf, sizeof buf);
      if (n > 0) {
        self->received.insert(self->received.end(), buf, buf + n);
        self->readAt.push_back(plat::tickCount());
      }
    } else if (event == plat::SocketEvent::error) {
      self->refused = true;
      *errorCode = 0;
    }
  }
  void dial(const char* host, int port) {
    plat::setSocketHost(id, host);
    plat::setSocketPort(id, port);
    plat::setSocketActive(id, true);
  }
};

void runFor(std::uint32_t ms) {
  for (std::uint32_t i = 0; i < ms; ++i) {
    plat::processMessages();
    plat::testing::advanceTime(1);
  }
  plat::processMessages();
}

class VirtualConverterTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::testing::useVirtualTime(true, 1000); }
  void TearDown() override { plat::testing::useVirtualTime(false); }

  zorv::sim::SimConfig config(const char* stationFault) {
    zorv::sim::SimConfig c;
    c.address = "127.0.0.1";  // a name on the in-memory network only
    zorv::sim::StationSetup s{2, {}};
    std::string error;
    if (stationFault) {
      EXPECT_TRUE(zorv::sim::applyFault(stationFault, s.faults, error)) << error;
    }
    c.stations.push_back(s);
    return c;
  }
};

}  // namespace

TEST_F(VirtualConverterTest, DelayedConfirmArrivesExactlyAfterItsDelayOnTheVirtualClock) {
  zorv::sim::VirtualConverter conv(config("delay-cc=500"));
  ASSERT_TRUE(conv.ok()) << conv.error();
  conv.listen();
  VClient c;
  c.toSendOnConnect = kCr;
  c.dial("127.0.0.1", 258);
  runFor(600);
  ASSERT_NE(c.connectedAt, 0u);
  ASSERT_EQ(c.received.size(), 22u);
  auto log = conv.log();
  auto find = [&](zorv::sim::Label label) {
    return std::find_if(log.begin(), log.end(), [&](auto& r) { return r.label == label; });
  };
  auto cr = find(zorv::sim::Label::cr);
  auto cc = find(zorv::sim::Label::cc);
  ASSERT_NE(cr, log.end());
  ASSERT_NE(cc, log.end());
  EXPECT_EQ(cc->delayMs, 500u);
  // The confirm leaves 500 ms after the CR came in and travels the 1 ms latency.
  EXPECT_EQ(c.readAt.front() - cr->atMs, 501u);
}

TEST_F(VirtualConverterTest, InformationAnswerAndRefusedStation) {
  zorv::sim::SimConfig cfg = config("refuse");
  cfg.busMode = 2;
  zorv::sim::VirtualConverter conv(cfg);
  ASSERT_TRUE(conv.ok()) << conv.error();
  conv.listen();
  VClient info, refused;
  info.toSendOnConnect = hex("03 00 00 0B 02 F0 80 19 67 02 27");
  info.dial("127.0.0.1", 511);
  refused.dial("127.0.0.1", 258);
  runFor(50);
  ASSERT_EQ(info.received.size(), 150u);
  EXPECT_EQ(info.received[11], 2);
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.connectedAt, 0u);
}
