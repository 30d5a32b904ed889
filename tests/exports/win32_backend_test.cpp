// Behaviour of the Windows backend that the shared platform tests do not
// reach: what happens around the system's own message dispatch.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/window.h"
#include "tests/support/box_recorder.h"

namespace {

void throwingProc(void*, std::uint32_t message, std::uintptr_t, std::intptr_t) {
  if (message == plat::kUserMessage) throw std::runtime_error("handler failed");
}

void countingProc(void* context, std::uint32_t message, std::uintptr_t, std::intptr_t) {
  if (message == plat::kUserMessage + 1) ++*static_cast<int*>(context);
}

// An exception may not unwind through the system's dispatcher (32-bit code
// cannot even do so): it becomes the application's error box and the
// remaining messages are still dispatched.
TEST(Win32Backend, HandlerExceptionBecomesErrorBoxAndDispatchGoesOn) {
  testsupport::clearBoxes();
  int count = 0;
  plat::WindowHandle thrower = plat::createWindow(throwingProc, nullptr);
  plat::WindowHandle counter = plat::createWindow(countingProc, &count);
  ASSERT_NE(thrower, 0u);
  ASSERT_NE(counter, 0u);
  ASSERT_TRUE(plat::postMessage(thrower, plat::kUserMessage, 0, 0));
  ASSERT_TRUE(plat::postMessage(counter, plat::kUserMessage + 1, 0, 0));
  plat::processMessages();
  EXPECT_EQ(count, 1);
  ASSERT_EQ(testsupport::recordedBoxes().size(), 1u);
  EXPECT_EQ(testsupport::recordedBoxes()[0], "handler failed");
  plat::destroyWindow(thrower);
  plat::destroyWindow(counter);
  EXPECT_FALSE(plat::postMessage(counter, plat::kUserMessage + 1, 0, 0));
}

// A library has its own copy of the hook; the environment keeps its boxes
// from blocking an unattended run.
TEST(Win32Backend, BoxWithoutHookDoesNotBlockWhenRecording) {
  ASSERT_STREQ(std::getenv("ZORV_RECORD_BOXES"), "1");
  plat::setMessageBoxHook(nullptr);
  testing::internal::CaptureStderr();
  int answer = plat::messageBox("Caption", "unattended text", plat::BoxIcon::warning);
  std::string printed = testing::internal::GetCapturedStderr();
  plat::setMessageBoxHook([](const char*, const char* text, plat::BoxIcon) {
    testsupport::recordedBoxes().emplace_back(text);
    return plat::kBoxOk;
  });
  EXPECT_EQ(answer, plat::kBoxOk);
  EXPECT_NE(printed.find("unattended text"), std::string::npos);
}

// Input already queued wakes the wait even though an earlier look at the
// queue has seen it.
TEST(Win32Backend, WaitReturnsForInputAlreadyQueued) {
  int count = 0;
  plat::WindowHandle w = plat::createWindow(countingProc, &count);
  ASSERT_TRUE(plat::postMessage(w, plat::kUserMessage + 1, 0, 0));
  MSG peeked;
  PeekMessageA(&peeked, nullptr, 0, 0, PM_NOREMOVE);
  std::uint32_t start = plat::tickCount();
  EXPECT_EQ(plat::waitForInputOrEvent(0, 2000), plat::WaitResult::input);
  EXPECT_LT(static_cast<std::int32_t>(plat::tickCount() - start), 1000);
  plat::processMessages();
  EXPECT_EQ(count, 1);
  plat::destroyWindow(w);
}

}  // namespace
