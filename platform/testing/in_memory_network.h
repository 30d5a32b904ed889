#pragma once
#include <cstdint>

#include "platform/posix/sources.h"

// The in-memory network as the virtual clock drives it. Private to the test
// backend.
namespace plat::testing {

posix::SocketTransport& inMemoryNetwork();

// Time of the next scheduled delivery, if any; caller holds the lock.
bool nextDeliveryLocked(std::uint32_t* when);

// Runs every delivery due at the current time. Takes the lock itself; peer
// callbacks run without it.
void runDueDeliveries();

}  // namespace plat::testing
