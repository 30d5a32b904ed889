/*
 * Exercises the driver's entry points as a caller sees them: handle allocation and release, the
 * waits inside open and close, window registration per handle, the test-DLL file write and the
 * auxiliary entries. Every test starts from the DriverTest fixture, so the driver is reset, time
 * is virtual and the converter address is already in the settings. Timing checks read
 * plat::tickCount before a call and compare the ticks that passed, so a wait shows as elapsed
 * virtual time.
 */
#include <cstring>

#include "platform/file.h"
#include "tests/driver_interface/driver_fixture.h"

namespace zorv::testing {
namespace {

using Lifecycle = DriverTest;

TEST_F(Lifecycle, TenOpensGiveHandlesZeroToEightThenMinusOne) {
  // Handles come out in ascending order from 0; once all kHandles entries are taken, the next open
  // finds no free one and returns -1.
  for (int h = 0; h < kHandles; ++h) EXPECT_EQ(scpOpen(), h);
  EXPECT_EQ(scpOpen(), -1);
}

TEST_F(Lifecycle, OpenWaits350MsAndCreatesTheFormOnce) {
  const std::uint32_t start = plat::tickCount();
  ASSERT_EQ(scpOpen(), 0);
  EXPECT_GE(elapsedSince(start), 350u);
  // The form is compared by pointer: after a close and a reopen it must be the same object, so it
  // is created only by the first open.
  TForm2* form = Form2;
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(scpClose(0), 0);
  EXPECT_EQ(scpOpen(), 0);
  EXPECT_EQ(Form2, form);
}

TEST_F(Lifecycle, CloseOfConnectedChannelResetsItsRecordAfter350Ms) {
  connectChannel0();
  ASSERT_TRUE(Form2->channelSocketActive(0));
  const std::uint32_t start = plat::tickCount();
  EXPECT_EQ(scpClose(0), 0);
  EXPECT_GE(elapsedSince(start), 350u);
  EXPECT_FALSE(Form2->channelSocketActive(0));
  // After the close the record loses its owner, use flag, link state and window, but keeps station
  // 2 from the connect; handle 0's entry is freed as well.
  const Channel& r = channelTable[0];
  EXPECT_EQ(r.ownerHandle, kNoOwner);
  EXPECT_EQ(r.inUse, 0);
  EXPECT_EQ(r.linkState, kLinkClosed);
  EXPECT_EQ(r.notifyWnd, 0u);
  EXPECT_EQ(r.station, 2);
  EXPECT_EQ(handleTable[0].allocated, 0);
}

// Runs the close test once for each out-of-range handle in the instantiation below, down to -1 and
// up to the largest int.
class CloseOutOfRange : public DriverTest, public ::testing::WithParamInterface<int> {};

TEST_P(CloseOutOfRange, TouchesNothingButStillWaits) {
  // Channel 3 is marked in use with station 77 but stays unowned; the close must still return 0
  // after the 350 ms wait and leave that record and handle 0's allocation untouched.
  ASSERT_EQ(scpOpen(), 0);
  // Unowned records carry owner 100; closing "handle 100" must leave them be.
  channelTable[3].station = 77;
  channelTable[3].inUse = 1;
  const std::uint32_t start = plat::tickCount();
  EXPECT_EQ(scpClose(GetParam()), 0);
  EXPECT_GE(elapsedSince(start), 350u);
  EXPECT_EQ(channelTable[3].station, 77);
  EXPECT_EQ(channelTable[3].inUse, 1);
  EXPECT_EQ(handleTable[0].allocated, 1);
}

INSTANTIATE_TEST_SUITE_P(Handles, CloseOutOfRange, ::testing::Values(-1, 9, 100, 0x7FFFFFFF));

TEST_F(Lifecycle, SetSinecHWndMsgOutOfRangeIsIgnored) {
  HandleEntry before[kHandles];
  // The whole handle table is copied first, so a byte changed anywhere by an out-of-range
  // registration shows up in the memcmp.
  std::memcpy(before, handleTable, sizeof before);
  EXPECT_EQ(setSinecHWndMsg(9, 0x1234, 5), 0);
  EXPECT_EQ(setSinecHWndMsg(-1, 0x1234, 5), 0);
  EXPECT_EQ(std::memcmp(before, handleTable, sizeof before), 0);
}

TEST_F(Lifecycle, SetSinecHWndMsgKeepsLowWindowBits) {
  // The 48-bit window value 0xABCD12345678 is stored as its low 32 bits, 0x12345678; the message
  // is kept whole.
  setSinecHWndMsg(4, static_cast<std::uintptr_t>(0xABCD12345678ull), 0x444);
  EXPECT_EQ(handleTable[4].notifyWnd, 0x12345678u);
  EXPECT_EQ(handleTable[4].notifyMsg, 0x444u);
}

TEST_F(Lifecycle, LaterRegistrationDoesNotReachABoundRecord) {
  openChannel0();
  // The record took the first caller's window when openChannel0 bound it; this second registration
  // for handle 0 comes later, so every notification still reaches the first caller.
  S7Caller other(plat::kUserMessage + 99);
  other.registerFor(0);
  EXPECT_EQ(channelTable[0].notifyWnd, static_cast<std::uint32_t>(caller->window()));
  caller->send(0, receiveRequest(0));
  caller->send(0, resetRequest(0));
  pumpWait(5);
  EXPECT_EQ(caller->notifications, 3);  // open, then the reset's two answers
  EXPECT_EQ(other.notifications, 0);
}

TEST_F(Lifecycle, TestDllWritesTheValueLittleEndian) {
  // 258 is 0x0102, so the file must hold 02 01 00 00, low byte first; reading with room for eight
  // bytes shows that only four were written.
  EXPECT_EQ(testDll(258), 258);
  plat::FileHandle f = plat::fileOpenRead("d:\\AOUT.DAT");
  ASSERT_NE(f, plat::kInvalidFile);
  std::uint8_t bytes[8] = {};
  EXPECT_EQ(plat::fileRead(f, bytes, 8), 4);
  plat::fileClose(f);
  EXPECT_EQ(bytes[0], 0x02);
  EXPECT_EQ(bytes[1], 0x01);
  EXPECT_EQ(bytes[2], 0x00);
  EXPECT_EQ(bytes[3], 0x00);
}

TEST_F(Lifecycle, AuxiliaryEntriesAnswerZeroAndRegisterServerShowsItsName) {
  EXPECT_EQ(scpGetErrno(), 0);
  EXPECT_EQ(setSinecHWnd(), 0);
  EXPECT_EQ(dllRegisterServer(), 0);
  EXPECT_EQ(dllUnregisterServer(), 0);
  // The box recorder is cleared in SetUp, so the list holds just the two boxes these calls showed,
  // in call order.
  EXPECT_EQ(testsupport::recordedBoxes(),
            (std::vector<std::string>{"DllRegisterServer", "DllUnregisterServer"}));
}

}  // namespace
}  // namespace zorv::testing
