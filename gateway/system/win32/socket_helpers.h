#pragma once
// Winsock details the Windows backend's files share.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <string>

namespace gw::sys::win32 {

// "what failed (error N)" with Winsock's last error.
std::string lastError(const char* what);

// True when s has something to read (or has ended) within ms.
bool readable(SOCKET s, int ms);

// A socket of type (SOCK_STREAM, SOCK_DGRAM) bound to 127.0.0.1 at a port of
// the system's choice, set in port, and not inherited; INVALID_SOCKET when
// none could be had.
SOCKET boundToLoopback(int type, u_short& port);

// Started processes must not inherit s.
void noInherit(SOCKET s);
// For connections that carry a client's small requests and answers.
void noDelay(SOCKET s);

}  // namespace gw::sys::win32
