#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "driver/interface/driver_reset.h"
#include "driver/interface/entry_points.h"
#include "driver/link/link_form.h"
#include "driver/link/pump_wait.h"
#include "driver/state/channel_table.h"
#include "platform/clock.h"
#include "platform/testing/virtual_time.h"
#include "tests/driver_interface/s7_caller.h"
#include "tests/support/box_recorder.h"

namespace zorv::testing {

// The converter's address in the in-memory network.
constexpr const char kConverterHost[] = "127.0.0.2";

// The driver freshly loaded, the virtual clock, a caller window and the
// converter's address in the settings.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetDriverForTests();
    plat::testing::useVirtualTime(true);
    testsupport::clearBoxes();
    clearSettings();
    writeSetting("ZORV_IP", kConverterHost);
    caller = std::make_unique<S7Caller>();
  }
  void TearDown() override {
    resetDriverForTests();
    caller.reset();
    converters.clear();
    plat::testing::resetPlatform();
  }

  Converter& converterAt(int station) {
    converters.push_back(std::make_unique<Converter>(kConverterHost, 256 + station));
    return *converters.back();
  }

  // Handle 0 with channel 0 bound to it and its open answer fetched.
  void openChannel0() {
    ASSERT_EQ(scpOpen(), 0);
    caller->registerFor(0);
    caller->send(0, openRequest());
    pumpWait(5);
    ASSERT_EQ(caller->answers.size(), 1u);
  }

  // openChannel0, then a confirmed link to station 2 and its answer fetched.
  Converter& connectChannel0() {
    Converter& conv = converterAt(2);
    openChannel0();
    caller->send(0, connectRequest(0, 2));
    pumpWait(5);
    EXPECT_EQ(channelTable[0].linkState, kLinkConfirmed);
    return conv;
  }

  std::uint32_t elapsedSince(std::uint32_t start) const { return plat::tickCount() - start; }

  std::unique_ptr<S7Caller> caller;
  std::vector<std::unique_ptr<Converter>> converters;
};

}  // namespace zorv::testing
