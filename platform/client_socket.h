#pragma once
#include <cstdint>
#include <stdexcept>

namespace plat {

using SocketId = int;  // -1 is no socket

enum class SocketEvent { connecting, connect, disconnect, read, error };

// Called on the creating thread from message processing. Only for error,
// errorCode points at the error number; setting it to 0 swallows the error,
// otherwise the platform reports it through the application's error hook.
// For every other event errorCode is null.
using SocketHandler = void (*)(void* context, SocketEvent event, int* errorCode);

// Raised when the port or host of an active socket is changed, and when a
// socket is made active without a host.
class SocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A non-blocking, event-driven TCP client, inactive until setSocketActive(true).
SocketId createClientSocket(SocketHandler handler, void* context);
void destroyClientSocket(SocketId socket);

void setSocketPort(SocketId socket, int port);          // throws SocketError when active
void setSocketHost(SocketId socket, const char* host);  // dotted address or name; same rule
int socketPort(SocketId socket);

// true: name lookup (without blocking the thread) and connection attempt; the
// outcome comes later as connect or error (then the socket is inactive again).
// false: closes the connection; a connected socket reports disconnect before
// this returns.
void setSocketActive(SocketId socket, bool active);
// Like setSocketActive(false), but the connection ends with a reset: bytes
// the peer has not acknowledged are dropped here and never sent later, even
// when the link comes back. Does nothing to an inactive socket.
void abortSocket(SocketId socket);
bool socketActive(SocketId socket);

// Count handed to the network; 0 when not connected (nothing is raised).
int socketSend(SocketId socket, const void* bytes, int count);
// Count read; 0 when not connected or closed by the peer; negative when
// nothing could be read now.
int socketReceive(SocketId socket, void* buffer, int capacity);

}  // namespace plat
