#pragma once
#include <cstdint>

#include "platform/window.h"

// Linux only: a descriptor of the program's own (an accepted client, a pipe)
// that the calling thread's waits look at beside the thread's sockets, so
// that the thread needs no second thread blocked on it. Real time only: on
// the virtual clock nothing polls.
namespace plat {

// Once fd is readable or hung up, posts message to window with fd as wParam,
// and stops watching it; watch again for the next time. false when the
// table of watches is full.
bool watchDescriptor(int fd, WindowHandle window, std::uint32_t message);
// Stops watching fd (before it is closed); nothing when it is not watched.
void unwatchDescriptor(int fd);

}  // namespace plat
