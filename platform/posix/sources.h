#pragma once
// What the Linux backend's message loop and client sockets stand on: a clock
// source (what time it is, how a thread waits, what wakes it) and a socket
// transport (what carries a client socket's bytes). The system's clock and TCP
// unless another pair is installed; the test backend installs its virtual
// clock and in-memory network over the same tables of windows, timers and
// sockets. Private to this backend and the backends built over it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/client_socket.h"
#include "platform/posix/runtime.h"

namespace plat::posix {

// Every call comes with the lock held; one given the Lock may release it
// meanwhile and holds it again on return.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual std::uint32_t nowLocked() = 0;
  // Pauses the calling thread for ms without dispatching anything.
  virtual void sleep(Lock& lock, std::uint32_t ms) = 0;
  // Brings what arrived from outside the process into the thread's queue.
  // due: the loop asks for a look (something ran since the last one); a
  // source whose looks cost nothing may look at every call. True when it
  // looked.
  virtual bool lookLocked(Lock& lock, ThreadState* thread, bool due) = 0;
  // Waits until tick until, or less when input may have come for the thread.
  // bounded: a deadline or a timer ends the wait at until. False when nothing
  // could ever end an unbounded wait.
  virtual bool waitLocked(Lock& lock, ThreadState* thread, std::uint32_t now, std::uint32_t until,
                          bool bounded) = 0;
};

struct SocketSlot {
  bool alive = false;
  enum State { idle, lookup, connecting, connected } state = idle;
  SocketHandler handler = nullptr;
  void* context = nullptr;
  ThreadState* owner = nullptr;
  std::string host;
  int port = 0;
  std::uint64_t session = 0;  // changes whenever the application (de)activates
  bool readPending = false;   // a read event is out; no other until receive
  int link = -1;              // the transport's own number of the connection
};

// What a transport still tells the far end once the lock is released: the
// client ended the connection.
struct Farewell {
  void* peer = nullptr;
  int conn = -1;
};

// Lock held on every call; send and receive may release it (to call a
// handler or a peer) and need not hold it again on return.
class SocketTransport {
 public:
  virtual ~SocketTransport() = default;
  // Starts the connection of a socket just made active (state lookup, its
  // connecting event queued); the outcome comes later as its connect or
  // error event.
  virtual void connectLocked(SocketId id, SocketSlot& s) = 0;
  // Lets go of the connection s.link (abortive: with a reset).
  virtual Farewell releaseLocked(SocketSlot& s, bool abortive) = 0;
  // Called with the lock released, for a farewell that names a peer.
  virtual void tellEnded(const Farewell& farewell, bool abortive) = 0;
  // socketSend and socketReceive of a connected socket, with their results.
  virtual int send(Lock& lock, SocketId id, SocketSlot& s, const void* bytes, int count) = 0;
  virtual int receive(Lock& lock, SocketId id, SocketSlot& s, void* buffer, int capacity) = 0;
  // Forgets every connection and every setting (between tests).
  virtual void forgetLocked() = 0;
};

// Forgets every window, timer, event's signal, queued message, socket and
// watch, then runs on the given sources (null: the system's). The test
// backend's switch between the clocks.
void useSources(ClockSource* clock, SocketTransport* transport);

ClockSource& clockSource();          // caller holds the lock
SocketTransport& socketTransport();  // caller holds the lock

// The system's: the monotonic clock with waits in poll(), and TCP.
ClockSource& systemClock();
SocketTransport& systemTransport();

// The socket table, for transports (lock held): ids run from 0 to below the
// size; a dead one gives null.
SocketSlot* socketLocked(SocketId id);
std::size_t socketTableSizeLocked();
// Queues an event for the socket's owner; a read event stays the only one out
// until the next receive.
void queueSocketLocked(SocketId id, SocketSlot& s, SocketEvent event, int error = 0);
// The connection ends: the transport lets go of it, the socket is idle again.
Farewell endSocketLocked(SocketSlot& s, bool abortive = false);
// Ends the connection and queues the error.
void failSocketLocked(SocketId id, SocketSlot& s, int error);
// A send or receive failed: the error, then the disconnect, both reported
// before the call returns (lock released meanwhile).
void failTransfer(Lock& lock, SocketSlot& s, int error);
// How both networks name the loopback host.
std::string canonicalHost(const std::string& host);

constexpr int kWsaHostNotFound = 11001;

}  // namespace plat::posix
