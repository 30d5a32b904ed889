// Linux real-clock behaviour that needs threads of the test's own: posts from
// another thread wake a waiting thread, events signal, and a name is looked
// up without blocking the thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/client_socket.h"
#include "platform/testing/event_signal.h"
#include "platform/timer.h"
#include "tests/platform/pump_helpers.h"
#include "tests/support/box_recorder.h"

namespace platformtest {
namespace {

// Each test in this fixture runs on the real clock and starts with no recorded boxes, so its
// timings are wall-clock and its box counts are its own.
class RealClock : public ::testing::Test {
 protected:
  void SetUp() override {
    useClock(false);
    testsupport::clearBoxes();
  }
};

TEST_F(RealClock, PostFromAnotherThreadWakesTheWaitAtOnce) {
  Recorder window;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    plat::postMessage(window.window, plat::kUserMessage, 9, 0);
  });
  // The wait begins before the other thread posts, so it blocks until the post arrives.
  const std::uint32_t start = plat::tickCount();
  EXPECT_EQ(plat::waitForInputOrEvent(0, 2000), plat::WaitResult::input);
  const std::int32_t woke = since(start);
  poster.join();
  // The poster sleeps 30 ms first. A wake at 25 ms or later shows the wait did block until the
  // post, and a wake under 500 ms shows it ended well before its 2000 ms limit.
  EXPECT_GE(woke, 25);
  EXPECT_LT(woke, 500);
  EXPECT_TRUE(window.seen.empty());  // the wait dispatches nothing
  // Only processMessages hands the posted message to the recorder's window, and its wParam of 9
  // comes through intact.
  plat::processMessages();
  ASSERT_EQ(window.seen.size(), 1u);
  EXPECT_EQ(window.seen[0].wParam, 9u);
}

TEST_F(RealClock, EndlessWaitEndsWithInputFromAnotherThread) {
  Recorder window;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    plat::postMessage(window.window, plat::kUserMessage, 1, 0);
  });
  // A timeout of 0xFFFFFFFF is waited on with no end here, so the test returns only because the
  // other thread posts after 20 ms.
  EXPECT_EQ(plat::waitForInputOrEvent(0, 0xFFFFFFFFu), plat::WaitResult::input);
  poster.join();
  plat::processMessages();
  EXPECT_EQ(window.seen.size(), 1u);
}

// This test sits outside the RealClock fixture: it switches to the virtual clock itself and
// switches back to the real clock at its end.
TEST(VirtualClockWaits, EndlessWaitWithNothingScheduledGivesUpInsteadOfHanging) {
  useClock(true);
  const std::uint32_t start = plat::tickCount();
  // With nothing scheduled, an endless wait on the virtual clock returns timeout at once, and no
  // virtual time passes.
  EXPECT_EQ(plat::waitForInputOrEvent(0, 0xFFFFFFFFu), plat::WaitResult::timeout);
  EXPECT_EQ(since(start), 0);
  int ticks = 0;
  plat::TimerId timer = plat::createTimer(
      250, true, [](void* c) { ++*static_cast<int*>(c); }, &ticks);
  // Once a 250 ms timer exists, the same endless wait moves the clock to that timer's due time,
  // 250 ms after start, and reports input.
  EXPECT_EQ(plat::waitForInputOrEvent(0, 0xFFFFFFFFu), plat::WaitResult::input);
  EXPECT_EQ(since(start), 250);
  plat::destroyTimer(timer);
  useClock(false);
}

TEST_F(RealClock, SignalledEventEndsTheWaitOnceAndResetsItself) {
  plat::EventHandle event = plat::createEvent();
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    plat::testing::signalEvent(event);
  });
  EXPECT_EQ(plat::waitForInputOrEvent(event, 2000), plat::WaitResult::signalled);
  signaller.join();
  // A second wait on the same event times out after 10 ms, which shows that the first wait used up
  // the signal.
  EXPECT_EQ(plat::waitForInputOrEvent(event, 10), plat::WaitResult::timeout);
  plat::closeEvent(event);
  // After closeEvent, waiting on the old handle reports failed.
  EXPECT_EQ(plat::waitForInputOrEvent(event, 10), plat::WaitResult::failed);
}

// Records every socket event in order and keeps the last error code passed with one. The socket is
// created with this object as its callback context and is destroyed with it.
struct Client {
  std::vector<plat::SocketEvent> events;
  int error = 0;
  plat::SocketId id = plat::createClientSocket(
      [](void* c, plat::SocketEvent e, int* code) {
        auto* self = static_cast<Client*>(c);
        self->events.push_back(e);
        if (code) self->error = *code;  // not swallowed: goes to the error report
      },
      this);
  ~Client() { plat::destroyClientSocket(id); }
};

TEST_F(RealClock, UnresolvableNameIsLookedUpWithoutBlockingAndReported) {
  Client client;
  plat::setSocketHost(client.id, "converter.invalid");
  plat::setSocketPort(client.id, 102);
  const std::uint32_t start = plat::tickCount();
  plat::setSocketActive(client.id, true);
  EXPECT_LT(since(start), 50);  // the lookup runs elsewhere
  // The lookup's outcome arrives through the message loop, so the test pumps for up to 20000 ms
  // until the socket goes inactive.
  ASSERT_TRUE(pumpUntil([&] { return !plat::socketActive(client.id); }, 20000));
  // A short extra pump lets any event queued after deactivation arrive, so that the count of two
  // is final.
  pumpWait(10);
  ASSERT_EQ(client.events.size(), 2u);
  EXPECT_EQ(client.events[0], plat::SocketEvent::connecting);
  EXPECT_EQ(client.events[1], plat::SocketEvent::error);
  EXPECT_EQ(client.error, 11001);
  ASSERT_EQ(testsupport::recordedBoxes().size(), 1u);
  EXPECT_EQ(testsupport::recordedBoxes()[0],
            "Windows socket error: No such host is known (11001), on API 'ASync Lookup'");
}

TEST_F(RealClock, DeactivatingDuringTheLookupDropsItsOutcome) {
  Client client;
  plat::setSocketHost(client.id, "converter.invalid");
  plat::setSocketPort(client.id, 102);
  plat::setSocketActive(client.id, true);
  plat::setSocketActive(client.id, false);  // not connected: no disconnect
  pumpWait(200);
  // The connecting event may or may not be delivered before deactivation, so both outcomes are
  // accepted. What must hold is that no error event and no box follow.
  EXPECT_TRUE(client.events.empty() ||
              (client.events.size() == 1 && client.events[0] == plat::SocketEvent::connecting));
  EXPECT_TRUE(testsupport::recordedBoxes().empty());
}

}  // namespace
}  // namespace platformtest
