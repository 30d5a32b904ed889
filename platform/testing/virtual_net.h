#pragma once
#include <cstdint>

// In-memory network of the virtual clock: a test plays the remote side of the
// driver's client sockets. A peer's callbacks run on the test's thread from
// inside the socket operations and the virtual clock, never concurrently.
namespace plat::testing {

using ConnId = int;

class VirtualPeer {
 public:
  virtual ~VirtualPeer() = default;
  virtual void onAccept(ConnId conn) { (void)conn; }
  virtual void onData(ConnId conn, const std::uint8_t* bytes, int count) {
    (void)conn, (void)bytes, (void)count;
  }
  virtual void onClose(ConnId conn) { (void)conn; }  // the client closed
  // The client ended the connection with a reset; a peer that does not tell
  // the two apart sees a close.
  virtual void onReset(ConnId conn) { onClose(conn); }
};

enum class Reach {
  refused,    // connection attempt fails at once with an error event
  blackhole,  // connection attempt never completes
  listening,  // accepted by the peer given to listen()
};

// Addresses with no listener are refused. Unresolvable names give an error.
void listenVirtual(const char* host, int port, VirtualPeer* peer);
void blackholeVirtual(const char* host, int port);
void unlistenVirtual(const char* host, int port);

// One-way latency of the in-memory network in ms (default 1).
void setVirtualLatency(std::uint32_t ms);

// The peer sends bytes to the client after the latency plus delayMs.
void peerSend(ConnId conn, const void* bytes, int count, std::uint32_t delayMs = 0);
// The peer closes the connection after the latency plus delayMs.
void peerClose(ConnId conn, std::uint32_t delayMs = 0);

// Every connection attempt made so far, oldest first, for tests that assert
// where the driver dialled (host as given, port).
int connectAttempts();
const char* connectAttemptHost(int index);
int connectAttemptPort(int index);

}  // namespace plat::testing
