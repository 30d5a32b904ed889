#pragma once
#include <cstddef>

#include "gateway/system/stream_socket.h"

// Many sockets served by one thread that never blocks on any one of them
// (the status page's connections): a wait over all of them, and sends and
// receives that return at once. One backend per system, chosen by CMake.
namespace gw::sys {

struct SocketWait {
  Socket socket = kNoSocket;
  bool read = false;   // wait until it has bytes, has ended or failed
  bool write = false;  // wait until it takes bytes
  bool ready = false;  // set by waitSockets
};

// Waits up to timeoutMs until any socket is ready for what it waits for;
// the count of ready ones (0: none came, < 0: the wait failed).
int waitSockets(SocketWait* waits, std::size_t count, int timeoutMs);
// Every send and receive on s returns at once from now on.
void makeNonBlocking(Socket s);
// Bytes sent, 0 when the system takes none now, < 0 when the connection failed.
int sendNow(Socket s, const void* bytes, std::size_t count);
// Bytes read, 0 when the peer has ended, kNothingYet when there is nothing
// to read now, another value < 0 when the connection failed.
constexpr int kNothingYet = -2;
int receiveNow(Socket s, void* buffer, std::size_t capacity);
// No more sends: the peer reads the end of the stream after what was sent.
void shutdownSending(Socket s);

}  // namespace gw::sys
