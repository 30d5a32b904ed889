#pragma once
// Shared state of the Linux platform: the process-wide lock, the per-thread
// message queues and the hooks between the message loop and the socket layer.
// Private to this backend and the backends built over it.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/client_socket.h"
#include "platform/window.h"

namespace plat::posix {

// One lock guards every table of the backend. Handlers and peer callbacks
// always run with it released.
std::mutex& mutex();
using Lock = std::unique_lock<std::mutex>;

// Bumped by resetPlatform(): work started before (a background name lookup)
// notices that its socket is gone.
std::uint64_t epoch();

std::uint32_t nowLocked();  // tick count of the clock source; caller holds the lock

// Wrap-safe: true when tick a is at or after tick b.
inline bool reached(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) >= 0;
}

struct ThreadState;
ThreadState* currentThread();  // creates the calling thread's state on first use

// Queues a socket event for the socket's owner thread and wakes it; false
// when the queue is full. Caller holds the lock.
bool queueSocketEventLocked(ThreadState* owner, SocketId socket, std::uint64_t session,
                            SocketEvent event, int errorCode);
void wakeLocked(ThreadState* thread);

// Socket layer entry points used by the message loop (lock held unless said).
// Turns readiness of the thread's real sockets into queued events; timeoutMs
// 0 polls, otherwise it sleeps (lock released meanwhile) on the sockets and the
// thread's wake-up descriptor.
void pollThreadSocketsLocked(Lock& lock, ThreadState* thread, int timeoutMs);
// Delivers a queued socket event (lock released).
void dispatchSocketEvent(SocketId socket, std::uint64_t session, SocketEvent event, int errorCode);
// Lets go of every socket and forgets the transport's connections.
void resetSocketsLocked();
int wakeFd(ThreadState* thread);

// Posts to a window's queue and wakes its thread; caller holds the lock.
bool postMessageLocked(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam);
// Watched descriptors of the thread (the descriptor watch's table), up to room of
// them, for its poll; one found ready posts its message and ends its watch.
std::size_t watchedDescriptorsLocked(ThreadState* thread, int* fds, std::size_t room);
void descriptorReadyLocked(ThreadState* thread, int fd);
void forgetWatchesLocked();

// Signals an event made by createEvent() and wakes a thread that waits on it.
void signalEvent(EventHandle event);

// Winsock's numbers for a system error, so both systems report alike.
int winsockError(int error);

}  // namespace plat::posix
