// One-shot watches of descriptors the message loop does not own.
#include "platform/descriptor_watch.h"

#include <array>

#include "platform/posix/runtime.h"

namespace plat::posix {

namespace {

// A one-shot registration; a slot with alive false is free for reuse.
struct Watch {
  bool alive = false;
  int fd = -1;
  ThreadState* owner = nullptr;
  WindowHandle window = 0;
  std::uint32_t message = 0;
};

// A worker watches one client; a few more leave room for other uses.
std::array<Watch, 8> g_watches;

}  // namespace

// Writes at most room descriptors; any of the thread's watches beyond that are left out without
// notice.
std::size_t watchedDescriptorsLocked(ThreadState* thread, int* fds, std::size_t room) {
  std::size_t n = 0;
  for (const Watch& w : g_watches)
    if (w.alive && w.owner == thread && n < room) fds[n++] = w.fd;
  return n;
}

void descriptorReadyLocked(ThreadState* thread, int fd) {
  for (Watch& w : g_watches) {
    if (!w.alive || w.owner != thread || w.fd != fd) continue;
    // The watch is disarmed before the post, so each readiness posts once. If the window is gone,
    // the post fails and nothing else happens.
    w.alive = false;
    postMessageLocked(w.window, w.message, static_cast<std::uintptr_t>(fd), 0);
  }
}

void forgetWatchesLocked() {
  g_watches.fill(Watch{});
}

}  // namespace plat::posix

namespace plat {

using namespace plat::posix;

bool watchDescriptor(int fd, WindowHandle window, std::uint32_t message) {
  ThreadState* self = currentThread();
  Lock lock(mutex());
  Watch* free = nullptr;
  // A live watch of the same fd is replaced, taking the caller as the new owner, even if a free
  // slot came earlier. Otherwise the first free slot is used.
  for (Watch& w : g_watches) {
    if (w.alive && w.fd == fd) {
      free = &w;
      break;
    }
    if (!w.alive && !free) free = &w;
  }
  if (!free) return false;
  *free = Watch{true, fd, self, window, message};
  return true;
}

void unwatchDescriptor(int fd) {
  Lock lock(mutex());
  for (Watch& w : g_watches)
    if (w.alive && w.fd == fd) w = Watch{};
}

}  // namespace plat
