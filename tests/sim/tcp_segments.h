#pragma once

// Data-carrying TCP segments a socket has received so far (Linux's own
// count): how many writes the peer's bytes came in, on loopback with no delay.
namespace simtest {
unsigned dataSegmentsIn(int fd);
}
