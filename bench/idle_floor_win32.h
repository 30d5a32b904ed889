#pragma once

namespace bench {

// The least a Windows program that wakes once a second can cost: a message
// loop of the system's own, a window timer of 1000 ms, nothing else. Prints
// "idle-begin" after a first second and "idle-end" after seconds more, so
// that the Linux bench measures it as it measures the driver under Wine.
void runIdleFloor(double seconds);

}  // namespace bench
