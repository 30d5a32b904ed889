#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/interface/driver_reset.h"
#include "driver/link/frames.h"
#include "driver/link/link_form.h"
#include "driver/link/pump_wait.h"
#include "driver/state/channel_table.h"
#include "driver/state/registry_settings.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/testing/virtual_net.h"
#include "platform/testing/virtual_time.h"
#include "platform/window.h"
#include "tests/support/box_recorder.h"

namespace linktest {

using Bytes = std::vector<std::uint8_t>;

constexpr const char kConverter[] = "127.0.0.2";  // never the built-in default
constexpr std::uint32_t kNotifyMsg = plat::kUserMessage + 7;

// The converter's side of the in-memory network: records what the driver
// sends and when it sends it (delivery to the peer is immediate), and answers the CR or F8 when
// told to.
class Peer : public plat::testing::VirtualPeer {
 public:
  struct Received {
    std::uint32_t at;
    Bytes bytes;
  };
  void onAccept(plat::testing::ConnId conn) override {
    conns.push_back(conn);
    acceptedAt.push_back(plat::tickCount());
    events.push_back('A');
  }
  void onData(plat::testing::ConnId conn, const std::uint8_t* b, int n) override {
    received.push_back({plat::tickCount(), Bytes(b, b + n)});
    if (answerCr && n >= 6 && b[5] == zorv::frames::kCotpCr) send(conn, cc());
    if (!infoAnswer.empty() && n >= 7 && b[6] == zorv::frames::kLastData) send(conn, infoAnswer);
  }
  void onClose(plat::testing::ConnId) override { events.push_back('C'); }

  static void send(plat::testing::ConnId conn, const Bytes& b, std::uint32_t delay = 0) {
    plat::testing::peerSend(conn, b.data(), static_cast<int>(b.size()), delay);
  }
  // Everything the driver sent, in one piece.
  Bytes all() const {
    Bytes out;
    for (const auto& r : received) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    return out;
  }
  static Bytes cc(int len = zorv::frames::kCcLen) {
    Bytes f(static_cast<std::size_t>(len), 0);
    f[0] = 3;
    f[3] = static_cast<std::uint8_t>(len);
    f[4] = 0x11;
    f[5] = zorv::frames::kCotpCc;
    return f;
  }

  std::vector<plat::testing::ConnId> conns;
  std::vector<std::uint32_t> acceptedAt;
  std::vector<Received> received;
  std::string events;  // 'A' accepted, 'C' closed by the driver
  bool answerCr = false;
  Bytes infoAnswer;
};

// A DT frame of length L whose payload bytes count up from seed.
inline Bytes dataFrame(int L, std::uint8_t code = zorv::frames::kCotpDt, std::uint8_t seed = 0) {
  Bytes f(static_cast<std::size_t>(L), 0);
  f[0] = 3;
  f[3] = static_cast<std::uint8_t>(L);
  f[4] = 2;
  f[5] = code;
  for (int i = 7; i < L; ++i) f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed + i);
  return f;
}

inline Bytes infoAnswerFrame(std::uint8_t mode) {
  Bytes f(zorv::frames::kInfoAnswerLen, 0);
  f[0] = 3;
  f[3] = zorv::frames::kInfoAnswerLen;
  f[7] = 0x19, f[8] = 0x67, f[9] = 0x02, f[10] = 0x27;
  f[11] = mode;
  for (int i = 23; i < 150; ++i) f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 3);
  return f;
}

inline void writeConverterAddress(const char* value) {
  plat::Registry reg(plat::kKeyAllAccess | plat::kKeyWow64_64);
  ASSERT_TRUE(reg.openKey(zorv::settingsKeyPath(), true));
  reg.writeString("ZORV_IP", value);
  reg.closeKey();
}

inline int unread(int c) {
  int n = zorv::channelTable[c].rxHead - zorv::channelTable[c].rxTail;
  return n < 0 ? n + zorv::kRingSize : n;
}

// A fresh driver with its link form on the virtual clock; every channel
// notifies one recording window.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::testing::useVirtualTime(true);
    zorv::resetDriverForTests();
    zorv::resetChannelTable();
    zorv::resetHandleTable();
    writeConverterAddress(kConverter);
    form = zorv::TForm2::create();
    zorv::Form2 = form;
    notifyWindow = plat::createWindow(&LinkTest::onNotify, this);
    for (zorv::Channel& r : zorv::channelTable) {
      r.notifyWnd = static_cast<std::uint32_t>(notifyWindow);
      r.notifyMsg = kNotifyMsg;
    }
    testsupport::clearBoxes();
  }
  void TearDown() override {
    zorv::resetDriverForTests();
    plat::destroyWindow(notifyWindow);
    plat::testing::resetPlatform();
  }

  static void onNotify(void* self, std::uint32_t msg, std::uintptr_t, std::intptr_t) {
    if (msg == kNotifyMsg) ++static_cast<LinkTest*>(self)->posted;
  }

  // Opens channel c's socket to the peer and waits for the connect event.
  void connect(int c, Peer& peer, int port, const char* host = kConverter) {
    plat::testing::listenVirtual(host, port, &peer);
    form->openChannelSocket(c, port, host, 1);
    zorv::pumpWait(5);
    ASSERT_EQ(zorv::channelTable[c].linkState, zorv::kLinkTcpUp);
  }

  // One cutter step on bytes placed straight into the ring.
  void feed(int c, const Bytes& b) { form->appendToRing(c, b.data(), static_cast<int>(b.size())); }

  // Peers live as long as the fixture: tearing the form down closes their
  // connections, which still calls them.
  template <typename P = Peer>
  P& makePeer() {
    peers.push_back(std::make_unique<P>());
    return static_cast<P&>(*peers.back());
  }

  std::uint32_t elapsedSince(std::uint32_t t0) const { return plat::tickCount() - t0; }

  std::vector<std::unique_ptr<Peer>> peers;
  zorv::TForm2* form = nullptr;
  plat::WindowHandle notifyWindow = 0;
  int posted = 0;
};

}  // namespace linktest
