#include "driver/link/pump_wait.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/clock.h"
#include "platform/testing/virtual_time.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "tests/support/box_recorder.h"

namespace zorv {
namespace {

struct Counter {
  int messages = 0;
  bool throwOnMessage = false;
};

void countingProc(void* context, std::uint32_t, std::uintptr_t, std::intptr_t) {
  auto* c = static_cast<Counter*>(context);
  ++c->messages;
  if (c->throwOnMessage) throw std::runtime_error("handler failed");
}

struct PostLater {
  plat::WindowHandle window;
  plat::TimerId timer;
};

void postOnce(void* context) {
  auto* p = static_cast<PostLater*>(context);
  plat::setTimerEnabled(p->timer, false);
  plat::postMessage(p->window, plat::kUserMessage, 0, 0);
}

class PumpWait : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override { plat::testing::useVirtualTime(true, GetParam()); }
  void TearDown() override { plat::testing::resetPlatform(); }
};

TEST_P(PumpWait, ZeroOrLessReturnsAtOnceWithoutDispatching) {
  Counter counter;
  plat::WindowHandle w = plat::createWindow(countingProc, &counter);
  plat::postMessage(w, plat::kUserMessage, 0, 0);
  const std::uint32_t start = plat::tickCount();
  pumpWait(0);
  pumpWait(-5);
  EXPECT_EQ(plat::tickCount(), start);
  EXPECT_EQ(counter.messages, 0);
  plat::destroyWindow(w);
}

TEST_P(PumpWait, LastsItsTimeAndDispatchesWhatArrives) {
  Counter counter;
  PostLater later{plat::createWindow(countingProc, &counter), -1};
  later.timer = plat::createTimer(20, true, postOnce, &later);
  const std::uint32_t start = plat::tickCount();
  pumpWait(50);
  EXPECT_EQ(plat::tickCount() - start, 50u);
  EXPECT_EQ(counter.messages, 1);
  plat::destroyTimer(later.timer);
  plat::destroyWindow(later.window);
}

// A handler's error is the application's error box, as the system's
// dispatcher reports it; the wait still lasts its time and closes its event.
TEST_P(PumpWait, HandlerErrorIsReportedAndTheWaitClosesItsEvent) {
  testsupport::clearBoxes();
  Counter counter{0, true};
  plat::WindowHandle w = plat::createWindow(countingProc, &counter);
  const plat::EventHandle probe = plat::createEvent();
  plat::closeEvent(probe);
  plat::postMessage(w, plat::kUserMessage, 0, 0);
  const std::uint32_t start = plat::tickCount();
  EXPECT_NO_THROW(pumpWait(30));
  EXPECT_EQ(plat::tickCount() - start, 30u);
  EXPECT_EQ(counter.messages, 1);
  ASSERT_EQ(testsupport::recordedBoxes().size(), 1u);
  // The wait's event slot is free again: the next event takes it.
  const plat::EventHandle again = plat::createEvent();
  EXPECT_EQ(again, probe);
  plat::closeEvent(again);
  plat::destroyWindow(w);
}

struct UntilCase {
  const char* name;
  int doneAfterMessages;  // 0: done from the start; -1: never
  std::int32_t ms;
  std::uint32_t lasts;
  bool result;
};

// The condition is tested first and after every dispatch; a condition that
// never holds makes it exactly pumpWait(ms).
TEST_P(PumpWait, UntilEndsAtTheDispatchThatMakesItHold) {
  const UntilCase cases[] = {
      {"doneAtStart", 0, 50, 0, true},
      {"doneByTheMessageAt20", 1, 50, 20, true},
      {"neverDone", -1, 50, 50, false},
      {"messageAfterTheTime", 1, 10, 10, false},
  };
  for (const UntilCase& k : cases) {
    Counter counter;
    PostLater later{plat::createWindow(countingProc, &counter), -1};
    later.timer = plat::createTimer(20, true, postOnce, &later);
    const std::uint32_t start = plat::tickCount();
    const bool result = pumpWaitUntil(
        k.ms, [&] { return k.doneAfterMessages >= 0 && counter.messages >= k.doneAfterMessages; });
    EXPECT_EQ(plat::tickCount() - start, k.lasts) << k.name;
    EXPECT_EQ(result, k.result) << k.name;
    plat::destroyTimer(later.timer);
    plat::destroyWindow(later.window);
    plat::processMessages();
  }
}

// A start just before the tick counter wraps shows the wrapping arithmetic.
INSTANTIATE_TEST_SUITE_P(Starts, PumpWait, ::testing::Values(1000u, 0xFFFFFFF0u));

}  // namespace
}  // namespace zorv
