#pragma once
#include <cstdint>

// Test backend of the Linux platform: a virtual clock and an in-memory network.
// Under the virtual clock time stands still while the thread works and jumps
// forward only when the thread would otherwise wait, to the next due timer,
// network event or wait deadline. Runs are exact and take no real time.
namespace plat::testing {

// Switches the calling process to the virtual clock starting at startTick (a
// value near 2^32 tests the wrap-around), or back to the real clock. Either
// way every window, timer, socket and queued message is forgotten.
void useVirtualTime(bool on, std::uint32_t startTick = 1000);
bool virtualTimeOn();

// Moves virtual time forward by ms, raising every timer and network event due
// on the way as pending input. Dispatches nothing.
void advanceTime(std::uint32_t ms);

// Forgets every window, timer and socket of the process (between tests).
void resetPlatform();

}  // namespace plat::testing
