// Winsock first: it must come before the rest of the system headers.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "gateway/system/socket_wait.h"

#include <vector>

namespace gw::sys {

// Builds one WSAPOLLFD per entry in the same order, so fds[i] answers waits[i]; read asks for
// POLLRDNORM and write for POLLWRNORM.
int waitSockets(SocketWait* waits, std::size_t count, int timeoutMs) {
  std::vector<WSAPOLLFD> fds(count);
  for (std::size_t i = 0; i < count; ++i) {
    fds[i].fd = static_cast<SOCKET>(waits[i].socket);
    fds[i].events =
        static_cast<SHORT>((waits[i].read ? POLLRDNORM : 0) | (waits[i].write ? POLLWRNORM : 0));
  }
  const int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  // ready is set on every entry: false for all on timeout (n == 0) or failure (n < 0), otherwise
  // true for any revents bit, so an error or hang-up also counts as ready.
  for (std::size_t i = 0; i < count; ++i) waits[i].ready = n > 0 && fds[i].revents != 0;
  return n;
}

void makeNonBlocking(Socket s) {
  u_long on = 1;
  ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on);
}

int sendNow(Socket s, const void* bytes, std::size_t count) {
  const int n =
      send(static_cast<SOCKET>(s), static_cast<const char*>(bytes), static_cast<int>(count), 0);
  if (n >= 0) return n;
  // A full send buffer on the non-blocking socket reads as 0 bytes sent rather than as a failure.
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

int receiveNow(Socket s, void* buffer, std::size_t capacity) {
  const int n =
      recv(static_cast<SOCKET>(s), static_cast<char*>(buffer), static_cast<int>(capacity), 0);
  if (n >= 0) return n;
  // kNothingYet keeps "no data yet" apart from 0, which recv returns when the peer has closed.
  return WSAGetLastError() == WSAEWOULDBLOCK ? kNothingYet : -1;
}

void shutdownSending(Socket s) {
  shutdown(static_cast<SOCKET>(s), SD_SEND);
}

}  // namespace gw::sys
