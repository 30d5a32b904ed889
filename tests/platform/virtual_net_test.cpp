// The in-memory network under the virtual clock: exact times, no real sockets.
#include "platform/testing/virtual_net.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/client_socket.h"
#include "tests/platform/pump_helpers.h"
#include "tests/support/box_recorder.h"

namespace platformtest {
namespace {

using plat::SocketEvent;
namespace vt = plat::testing;

// Server side of the in-memory network. It records each accepted connection and the virtual tick
// of the latest accept, appends every received byte, and counts closes.
struct Peer : vt::VirtualPeer {
  std::vector<vt::ConnId> accepted;
  std::string got;
  int closed = 0;
  std::uint32_t acceptedAt = 0;
  void onAccept(vt::ConnId conn) override {
    accepted.push_back(conn);
    acceptedAt = plat::tickCount();
  }
  void onData(vt::ConnId, const std::uint8_t* bytes, int count) override {
    got.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
  }
  void onClose(vt::ConnId) override { ++closed; }
};

// Records each socket event together with the virtual tick at which it arrived, and reads incoming
// data as read events come in.
struct Client {
  struct Seen {
    SocketEvent event;
    std::uint32_t tick;
  };
  std::vector<Seen> seen;
  std::string received;
  int lastError = 0;
  plat::SocketId id;
  Client() { id = plat::createClientSocket(&Client::handle, this); }
  ~Client() { plat::destroyClientSocket(id); }
  static void handle(void* context, SocketEvent event, int* errorCode) {
    auto* self = static_cast<Client*>(context);
    self->seen.push_back({event, plat::tickCount()});
    // The code is recorded and then set to 0 through the pointer.
    if (errorCode) {
      self->lastError = *errorCode;
      *errorCode = 0;
    }
    if (event == SocketEvent::read) {
      // At most 3 bytes are read per read event, so any test that needs the whole text relies on
      // further read events for the remainder.
      char buffer[3];
      int n = plat::socketReceive(self->id, buffer, sizeof buffer);
      if (n > 0) self->received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  bool saw(SocketEvent e) const {
    for (auto& s : seen)
      if (s.event == e) return true;
    return false;
  }
  void dial(const char* host, int port) {
    plat::setSocketHost(id, host);
    plat::setSocketPort(id, port);
    plat::setSocketActive(id, true);
  }
};

// Each test starts on the virtual clock at tick 1000, so expected times are 1000 plus the delays.
// TearDown restores the real clock.
class VirtualNet : public ::testing::Test {
 protected:
  void SetUp() override {
    useClock(true, 1000);
    testsupport::clearBoxes();
  }
  void TearDown() override { useClock(false); }
};

TEST_F(VirtualNet, ConnectAfterTheLatencyThenDataInOrder) {
  Peer peer;
  vt::listenVirtual("127.0.0.1", 102, &peer);
  // With a latency of 5, the accept lands at 1000 + 5 = 1005, and the client's connect event, the
  // second one after connecting, lands at the same tick.
  vt::setVirtualLatency(5);
  Client client;
  client.dial("127.0.0.1", 102);
  pumpWait(20);
  ASSERT_EQ(peer.accepted.size(), 1u);
  EXPECT_EQ(peer.acceptedAt, 1005u);
  ASSERT_TRUE(client.saw(SocketEvent::connect));
  EXPECT_EQ(client.seen[0].event, SocketEvent::connecting);
  EXPECT_EQ(client.seen[1].tick, 1005u);

  vt::peerSend(peer.accepted[0], "hello", 5);
  // The last argument delays this piece by 10 ms, and both pieces arrive within the 30 ms pump.
  vt::peerSend(peer.accepted[0], " world", 6, 10);
  pumpWait(30);
  EXPECT_EQ(client.received, "hello world");
  EXPECT_EQ(plat::socketSend(client.id, "ping", 4), 4);
  EXPECT_EQ(peer.got, "ping");  // delivered synchronously

  // Each dial is logged as an attempt with its host and port, and this test made exactly one.
  ASSERT_EQ(vt::connectAttempts(), 1);
  EXPECT_STREQ(vt::connectAttemptHost(0), "127.0.0.1");
  EXPECT_EQ(vt::connectAttemptPort(0), 102);
}

TEST_F(VirtualNet, TinyPiecesAllArrive) {
  Peer peer;
  vt::listenVirtual("localhost", 102, &peer);
  Client client;
  client.dial("127.0.0.1", 102);
  pumpWait(5);
  ASSERT_EQ(peer.accepted.size(), 1u);
  std::string sent;
  for (int i = 0; i < 100; ++i) {
    char c = static_cast<char>('a' + i % 26);
    // Delays cycle through 0, 1 and 2, so many pieces carry a shorter delay than the one before
    // them. With 3-byte reads, all 100 pieces must still arrive.
    vt::peerSend(peer.accepted[0], &c, 1, static_cast<std::uint32_t>(i % 3));
    sent += c;
  }
  pumpWait(20);
  EXPECT_EQ(client.received.size(), sent.size());
}

// A stream never reorders: a piece sent later with a shorter delay waits for
// the ones already on their way, and a close comes after all of them.
TEST_F(VirtualNet, LaterPieceWithAShorterDelayArrivesAfterEarlierOnes) {
  Peer peer;
  vt::listenVirtual("127.0.0.1", 102, &peer);
  Client client;
  client.dial("127.0.0.1", 102);
  pumpWait(5);
  ASSERT_EQ(peer.accepted.size(), 1u);
  vt::peerSend(peer.accepted[0], "ab", 2, 50);
  vt::peerSend(peer.accepted[0], "cd", 2, 0);
  vt::peerClose(peer.accepted[0], 0);
  // "ab" is due at 50 ms and "cd" waits behind it, so nothing has arrived after 30 ms. By 70 ms
  // both pieces and then the close have arrived.
  pumpWait(30);
  EXPECT_EQ(client.received, "");
  pumpWait(40);
  EXPECT_EQ(client.received, "abcd");
  EXPECT_TRUE(client.saw(SocketEvent::disconnect));
}

TEST_F(VirtualNet, RefusedAddressGivesAnErrorAfterTheLatencyAndNoConnect) {
  Client client;
  // Nothing listens on port 103, so the dial ends in an error with no connect, and the socket
  // becomes inactive.
  client.dial("127.0.0.1", 103);
  pumpWait(10);
  ASSERT_TRUE(client.saw(SocketEvent::error));
  EXPECT_EQ(client.lastError, 10061);
  EXPECT_FALSE(client.saw(SocketEvent::connect));
  EXPECT_FALSE(plat::socketActive(client.id));
  EXPECT_TRUE(testsupport::recordedBoxes().empty());
}

TEST_F(VirtualNet, UnresolvableNameGivesAnError) {
  Client client;
  client.dial("converter.invalid", 102);
  pumpWait(10);
  ASSERT_TRUE(client.saw(SocketEvent::error));
  EXPECT_EQ(client.lastError, 11001);
  EXPECT_STREQ(vt::connectAttemptHost(0), "converter.invalid");
}

TEST_F(VirtualNet, BlackholeNeverCompletes) {
  vt::blackholeVirtual("127.0.0.1", 102);
  Client client;
  client.dial("127.0.0.1", 102);
  const std::uint32_t start = plat::tickCount();
  // A blackholed address never answers. The pump advances exactly 5000 virtual ms, and the socket
  // is still active with only its connecting event.
  pumpWait(5000);
  EXPECT_EQ(since(start), 5000);
  ASSERT_EQ(client.seen.size(), 1u);  // connecting only
  EXPECT_TRUE(plat::socketActive(client.id));
}

TEST_F(VirtualNet, PeerCloseGivesDisconnectAfterTheDataIsRead) {
  Peer peer;
  vt::listenVirtual("127.0.0.1", 102, &peer);
  Client client;
  client.dial("127.0.0.1", 102);
  pumpWait(5);
  vt::peerSend(peer.accepted[0], "last words", 10);
  // The close is sent after the data, so all the data is read before disconnect, which is the last
  // event. peer.closed stays 0 because only a close from the client side is counted.
  vt::peerClose(peer.accepted[0]);
  pumpWait(10);
  EXPECT_EQ(client.received, "last words");
  EXPECT_EQ(client.seen.back().event, SocketEvent::disconnect);
  EXPECT_FALSE(plat::socketActive(client.id));
  EXPECT_EQ(peer.closed, 0);
}

TEST_F(VirtualNet, InactiveSocketReportsDisconnectAndThePeerSeesTheClose) {
  Peer peer;
  vt::listenVirtual("127.0.0.1", 102, &peer);
  Client client;
  client.dial("127.0.0.1", 102);
  pumpWait(5);
  // Deactivating reports disconnect before the call returns and gives the peer one close. Any
  // later send returns 0 and delivers nothing.
  plat::setSocketActive(client.id, false);
  EXPECT_EQ(client.seen.back().event, SocketEvent::disconnect);
  EXPECT_EQ(peer.closed, 1);
  EXPECT_EQ(plat::socketSend(client.id, "x", 1), 0);
  EXPECT_EQ(peer.got, "");
}

TEST_F(VirtualNet, NetworkEventsAcrossTheTickWrapArriveOnTime) {
  // The clock starts three ticks before it wraps. With a latency of 4, 0xFFFFFFFD + 4 wraps to 1,
  // which is the expected accept tick.
  useClock(true, 0xFFFFFFFFu - 2);
  Peer peer;
  vt::listenVirtual("127.0.0.1", 102, &peer);
  vt::setVirtualLatency(4);
  Client client;
  client.dial("127.0.0.1", 102);
  pumpWait(10);
  ASSERT_EQ(peer.accepted.size(), 1u);
  EXPECT_EQ(peer.acceptedAt, 1u);
}

}  // namespace
}  // namespace platformtest
