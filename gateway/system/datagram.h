#pragma once
#include <cstddef>

#include "gateway/system/stream_socket.h"

// Datagrams between processes of this machine on loopback UDP: a worker's
// status reports to its supervisor. Each end is used by one thread at a
// time and is not inherited by processes started later. One backend per
// system, chosen by CMake.
namespace gw::sys {

// Either end is closed with closeSocket.

// For sending: kNoSocket when none could be had.
Socket openDatagramSender();
// Bound to 127.0.0.1 on a port of the system's choice, set in port;
// kNoSocket when none could be had.
Socket openDatagramInbox(int& port);
// Without waiting: dropped when the receiver's buffer is full.
void sendDatagram(Socket s, int port, const void* bytes, std::size_t count);
// Waits up to timeoutMs for one datagram from 127.0.0.1 (anything else is
// not ours) and copies at most capacity bytes of it: their count, or -1
// when none came.
int receiveDatagram(Socket s, void* buffer, std::size_t capacity, int timeoutMs);

}  // namespace gw::sys
