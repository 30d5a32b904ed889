#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The gateway's TCP sockets: the supervisor's listener, the clients it
// accepts, and a worker's client, read and written with blocking calls by
// the one thread that holds each. One backend per system, chosen by CMake.
namespace gw::sys {

using Socket = std::intptr_t;  // -1: none
constexpr Socket kNoSocket = -1;

// Once per process, before any other call of the system layer.
bool startup(std::string& error);

// Why a listen failed: a port another socket holds may come free; an
// address this machine does not have (or may not bind) will not.
enum class ListenFault { none, taken, cannotBind };
// Bound and listening; kNoSocket with a reason otherwise (and its kind in
// fault, when given).
Socket listenOn(const std::string& address, int port, std::string& error,
                ListenFault* fault = nullptr);
// Waits up to timeoutMs for a connection; kNoSocket when none came. peer is
// "address:port".
Socket acceptClient(Socket listener, int timeoutMs, std::string& peer);
// A client that closed (or reset) before it was handed to a worker. Looks
// without waiting.
bool clientAlreadyGone(Socket s);

// > 0 bytes read, 0 peer closed, < 0 error. Blocks.
int receiveSome(Socket s, void* buffer, int capacity);
bool sendAll(Socket s, const void* bytes, std::size_t count);
// No more sends or receives; a reader blocked on the socket returns.
void shutdownSocket(Socket s);
void closeSocket(Socket s);

}  // namespace gw::sys
