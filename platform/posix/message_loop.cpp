// Windows, per-thread message queues, events, waits and timers of the Linux
// backend, on whichever clock source is installed.
#include <sys/eventfd.h>
#include <unistd.h>

#include <exception>
#include <vector>

#include "platform/application.h"
#include "platform/clock.h"
#include "platform/posix/runtime.h"
#include "platform/posix/sources.h"
#include "platform/timer.h"
#include "platform/window.h"

namespace plat::posix {

namespace {

// Posted messages and socket events share the queue so that they keep their
// order; timers are generated when the queue is empty, like WM_TIMER.
struct Message {
  enum Kind : std::uint8_t { window, socket } kind;
  SocketEvent event;
  std::uint32_t message;
  WindowHandle target;  // window, or socket id for socket events
  std::uintptr_t wParam;
  std::intptr_t lParam;  // socket: error code
  std::uint64_t session;
};

// Windows' limit of posted messages per thread.
constexpr std::size_t kQueueCapacity = 10000;

struct WindowSlot {
  bool alive = false;
  std::uint16_t generation = 0;
  WindowProc proc = nullptr;
  void* context = nullptr;
  ThreadState* owner = nullptr;
};

struct TimerSlot {
  bool alive = false;
  bool enabled = false;
  bool running = false;  // handler active and not re-enabled since
  bool quiet = false;    // enabled, but skips its ticks
  std::uint32_t interval = 0;
  std::uint32_t due = 0;
  std::uint64_t firedInPass = 0;
  TimerHandler handler = nullptr;
  void* context = nullptr;
  ThreadState* owner = nullptr;
};

struct EventSlot {
  bool alive = false;
  bool signalled = false;
};

ClockSource* g_clock = nullptr;  // null: the system's
SocketTransport* g_transport = nullptr;
std::uint64_t g_epoch = 1;
std::uint64_t g_pass = 0;
std::vector<WindowSlot> g_windows;
std::vector<TimerSlot> g_timers;
std::vector<EventSlot> g_events;
std::vector<ThreadState*> g_threads;

}  // namespace

struct ThreadState {
  Message ring[kQueueCapacity];
  std::size_t head = 0;
  std::size_t count = 0;
  int wake = -1;
  EventHandle waitingOn = 0;

  bool push(const Message& m) {
    if (count == kQueueCapacity) return false;
    ring[(head + count) % kQueueCapacity] = m;
    ++count;
    return true;
  }
  bool pop(Message* m) {
    if (count == 0) return false;
    *m = ring[head];
    head = (head + 1) % kQueueCapacity;
    --count;
    // An empty queue starts over at the front, so that a thread that never
    // has many messages waiting touches only the first pages of its ring.
    if (count == 0) head = 0;
    return true;
  }
};

std::mutex& mutex() {
  static std::mutex m;
  return m;
}

std::uint64_t epoch() {
  return g_epoch;
}

ClockSource& clockSource() {
  return g_clock ? *g_clock : systemClock();
}

SocketTransport& socketTransport() {
  return g_transport ? *g_transport : systemTransport();
}

std::uint32_t nowLocked() {
  return clockSource().nowLocked();
}

namespace {
thread_local ThreadState* t_self = nullptr;
}  // namespace

ThreadState* currentThread() {
  // Thread states live as long as the process: windows, timers and sockets
  // point at their owner, and a queue must outlive every poster.
  ThreadState*& self = t_self;
  if (!self) {
    self = new ThreadState;
    self->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    Lock lock(mutex());
    g_threads.push_back(self);
  }
  return self;
}

int wakeFd(ThreadState* thread) {
  return thread->wake;
}

void wakeLocked(ThreadState* thread) {
  // A thread that queues for itself is awake, and looks at its queue before
  // it sleeps again.
  if (!thread || thread->wake < 0 || thread == t_self) return;
  std::uint64_t one = 1;
  ssize_t n = write(thread->wake, &one, sizeof one);
  (void)n;
}

bool queueSocketEventLocked(ThreadState* owner, SocketId socket, std::uint64_t session,
                            SocketEvent event, int errorCode) {
  Message m{};
  m.kind = Message::socket;
  m.event = event;
  m.target = static_cast<WindowHandle>(socket);
  m.lParam = errorCode;
  m.session = session;
  if (!owner->push(m)) return false;
  wakeLocked(owner);
  return true;
}

namespace {

WindowSlot* windowLocked(WindowHandle h) {
  if (h == 0 || h > 0xFFFFFFFFu) return nullptr;
  std::size_t index = (h & 0xFFFFu) - 1;
  std::uint16_t generation = static_cast<std::uint16_t>(h >> 16);
  if (index >= g_windows.size()) return nullptr;
  WindowSlot& w = g_windows[index];
  if (!w.alive || w.generation != generation) return nullptr;
  return &w;
}

TimerSlot* timerLocked(TimerId id) {
  if (id < 0 || static_cast<std::size_t>(id) >= g_timers.size()) return nullptr;
  TimerSlot& t = g_timers[id];
  return t.alive ? &t : nullptr;
}

// Like the component's timer: no interval or no handler, no ticks.
bool armed(const TimerSlot& t) {
  return t.alive && t.enabled && !t.quiet && t.interval > 0 && t.handler != nullptr;
}

// A timer of the thread that may fire now: enabled, due, and not inside its
// own handler (unless that handler re-enabled it).
bool timerReady(const TimerSlot& t, ThreadState* thread, std::uint32_t now) {
  return armed(t) && t.owner == thread && !t.running && reached(now, t.due);
}

bool hasInputLocked(ThreadState* thread, std::uint32_t now) {
  if (thread->count > 0) return true;
  for (const TimerSlot& t : g_timers)
    if (timerReady(t, thread, now)) return true;
  return false;
}

// Earliest due time of the thread's timers that could fire.
bool nextTimerDueLocked(ThreadState* thread, std::uint32_t now, std::uint32_t* due) {
  bool found = false;
  for (const TimerSlot& t : g_timers) {
    if (!armed(t) || t.owner != thread || t.running) continue;
    std::uint32_t d = reached(now, t.due) ? now : t.due;
    if (!found || static_cast<std::int32_t>(d - *due) < 0) *due = d;
    found = true;
  }
  return found;
}

bool takeEventLocked(EventHandle event) {
  if (event == 0 || event > g_events.size()) return false;
  EventSlot& e = g_events[event - 1];
  if (!e.alive || !e.signalled) return false;
  e.signalled = false;  // auto-reset
  return true;
}

void forgetAllLocked() {
  ++g_epoch;
  g_windows.clear();
  g_timers.clear();
  for (EventSlot& e : g_events) e.signalled = false;
  for (ThreadState* t : g_threads) {
    t->head = 0;
    t->count = 0;
  }
  resetSocketsLocked();
  forgetWatchesLocked();
}

}  // namespace
}  // namespace plat::posix

namespace plat {

using namespace plat::posix;

std::uint32_t tickCount() {
  Lock lock(mutex());
  return nowLocked();
}

void sleepMs(std::uint32_t ms) {
  Lock lock(mutex());
  clockSource().sleep(lock, ms);
}

WindowHandle createWindow(WindowProc proc, void* context) {
  ThreadState* self = currentThread();
  Lock lock(mutex());
  std::size_t index = 0;
  while (index < g_windows.size() && g_windows[index].alive) ++index;
  if (index >= 0xFFFF) return 0;
  if (index == g_windows.size()) g_windows.emplace_back();
  WindowSlot& w = g_windows[index];
  w.generation = static_cast<std::uint16_t>(w.generation % 0x7FFF + 1);
  w.alive = true;
  w.proc = proc;
  w.context = context;
  w.owner = self;
  return (static_cast<WindowHandle>(w.generation) << 16) | (index + 1);
}

void destroyWindow(WindowHandle window) {
  Lock lock(mutex());
  if (WindowSlot* w = windowLocked(window)) {
    w->alive = false;
    w->proc = nullptr;
    w->context = nullptr;
  }
}

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam) {
  Lock lock(mutex());
  return postMessageLocked(window, message, wParam, lParam);
}

}  // namespace plat

namespace plat::posix {

bool postMessageLocked(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam) {
  WindowSlot* w = windowLocked(window);
  if (!w) return false;
  Message m{};
  m.kind = Message::window;
  m.message = message;
  m.target = window;
  m.wParam = wParam;
  m.lParam = lParam;
  if (!w->owner->push(m)) return false;
  wakeLocked(w->owner);
  return true;
}

}  // namespace plat::posix

namespace plat {

namespace {

// An error that escapes a handler becomes the application's error box and
// dispatch goes on, as the system's dispatcher does on Windows.
template <typename Call>
void guarded(Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    reportError(e.what());
  } catch (...) {
    reportError("Unknown error in a message handler");
  }
}

}  // namespace

void processMessages() {
  ThreadState* self = currentThread();
  Lock lock(mutex());
  const std::uint64_t pass = ++g_pass;
  // The sockets are looked at again only after something ran: a look with
  // nothing dispatched since the last one finds what that one found. And
  // only once the queue is empty: what a look finds goes behind what is
  // queued anyway, so looking later only looks as if it came a little later,
  // and the look before returning or sleeping still sees it.
  bool look = true;
  for (;;) {
    if (clockSource().lookLocked(lock, self, look && self->count == 0)) look = false;
    Message m;
    if (self->pop(&m)) {
      if (m.kind == Message::window) {
        WindowSlot* w = windowLocked(m.target);
        if (!w) continue;
        look = true;
        WindowProc proc = w->proc;
        void* context = w->context;
        lock.unlock();
        guarded([&] { proc(context, m.message, m.wParam, m.lParam); });
        lock.lock();
      } else {
        look = true;
        lock.unlock();
        guarded([&] {
          dispatchSocketEvent(static_cast<SocketId>(m.target), m.session, m.event,
                              static_cast<int>(m.lParam));
        });
        lock.lock();
      }
      continue;
    }
    // Each timer at most once per pass, so a handler slower than its interval
    // cannot keep this call from returning.
    std::uint32_t now = nowLocked();
    TimerId fire = -1;
    for (std::size_t i = 0; i < g_timers.size(); ++i) {
      TimerSlot& t = g_timers[i];
      if (!timerReady(t, self, now) || t.firedInPass == pass) continue;
      if (fire < 0 || static_cast<std::int32_t>(t.due - g_timers[fire].due) < 0)
        fire = static_cast<TimerId>(i);
    }
    if (fire < 0) return;
    TimerSlot& t = g_timers[fire];
    t.firedInPass = pass;
    t.due = now + t.interval;
    t.running = true;
    look = true;
    TimerHandler handler = t.handler;
    void* context = t.context;
    const std::uint64_t epochAtCall = g_epoch;
    lock.unlock();
    guarded([&] { handler(context); });
    lock.lock();
    if (g_epoch == epochAtCall)
      if (TimerSlot* after = timerLocked(fire)) after->running = false;
  }
}

EventHandle createEvent() {
  Lock lock(mutex());
  for (std::size_t i = 0; i < g_events.size(); ++i) {
    if (!g_events[i].alive) {
      g_events[i] = EventSlot{true, false};
      return i + 1;
    }
  }
  g_events.push_back(EventSlot{true, false});
  return g_events.size();
}

void closeEvent(EventHandle event) {
  Lock lock(mutex());
  if (event == 0 || event > g_events.size()) return;
  g_events[event - 1] = EventSlot{};
}

WaitResult waitForInputOrEvent(EventHandle event, std::uint32_t timeoutMs) {
  ThreadState* self = currentThread();
  Lock lock(mutex());
  if (event != 0 && (event > g_events.size() || !g_events[event - 1].alive))
    return WaitResult::failed;
  // INFINITE and every time-out beyond half the tick range never expire.
  const bool forever = timeoutMs > 0x7FFFFFFFu;
  std::uint32_t now = nowLocked();
  const std::uint32_t deadline = now + (forever ? 0x7FFFFFFFu : timeoutMs);
  // A source whose waits look at the sockets themselves and end at once when
  // one is ready needs a look of its own only before the wait ends without
  // one; one whose looks are free has looked at every turn.
  bool looked = false;
  for (;;) {
    if (takeEventLocked(event)) return WaitResult::signalled;
    if (clockSource().lookLocked(lock, self, false)) {
      looked = true;
      if (takeEventLocked(event)) return WaitResult::signalled;
      now = nowLocked();
    }
    if (hasInputLocked(self, now)) return WaitResult::input;
    if (!forever && reached(now, deadline)) {
      if (looked) return WaitResult::timeout;
      clockSource().lookLocked(lock, self, true);
      looked = true;
      now = nowLocked();
      continue;
    }
    std::uint32_t until = forever ? now + 0x7FFFFFFFu : deadline;
    bool bounded = !forever;
    std::uint32_t due = 0;
    if (nextTimerDueLocked(self, now, &due) && static_cast<std::int32_t>(due - until) < 0) {
      until = due;
      bounded = true;
    }
    self->waitingOn = event;
    const bool mayEnd = clockSource().waitLocked(lock, self, now, until, bounded);
    self->waitingOn = 0;
    if (!mayEnd) return WaitResult::timeout;
    looked = true;
    now = nowLocked();
  }
}

TimerId createTimer(std::uint32_t intervalMs, bool enabled, TimerHandler handler, void* context) {
  ThreadState* self = currentThread();
  Lock lock(mutex());
  TimerSlot t;
  t.alive = true;
  t.enabled = enabled;
  t.interval = intervalMs;
  t.due = nowLocked() + intervalMs;
  t.handler = handler;
  t.context = context;
  t.owner = self;
  g_timers.push_back(t);
  return static_cast<TimerId>(g_timers.size() - 1);
}

void destroyTimer(TimerId timer) {
  Lock lock(mutex());
  if (TimerSlot* t = timerLocked(timer)) *t = TimerSlot{};
}

void setTimerEnabled(TimerId timer, bool enabled) {
  ThreadState* self = currentThread();
  Lock lock(mutex());
  TimerSlot* t = timerLocked(timer);
  if (!t) return;
  t->enabled = enabled;
  if (enabled) {
    t->due = nowLocked() + t->interval;
    t->running = false;  // re-enabled inside its handler: may fire nested
    // The owner looks at its timers before it sleeps again; only another
    // thread's sleep needs breaking.
    if (t->owner != self) wakeLocked(t->owner);
  }
}

bool timerEnabled(TimerId timer) {
  Lock lock(mutex());
  TimerSlot* t = timerLocked(timer);
  return t && t->enabled;
}

void setTimerQuiet(TimerId timer, bool quiet) {
  ThreadState* self = currentThread();
  Lock lock(mutex());
  TimerSlot* t = timerLocked(timer);
  if (!t || t->quiet == quiet) return;
  t->quiet = quiet;
  if (quiet || t->interval == 0) return;
  // The ticks skipped meanwhile did nothing; the next one keeps the phase.
  const std::uint32_t now = nowLocked();
  if (!reached(t->due, now)) {
    const std::uint32_t behind = now - t->due;
    t->due += (behind + t->interval - 1) / t->interval * t->interval;
  }
  if (t->owner != self) wakeLocked(t->owner);
}

bool timerQuiet(TimerId timer) {
  Lock lock(mutex());
  TimerSlot* t = timerLocked(timer);
  return t && t->quiet;
}

void setTimerInterval(TimerId timer, std::uint32_t intervalMs) {
  ThreadState* self = currentThread();
  Lock lock(mutex());
  TimerSlot* t = timerLocked(timer);
  if (!t) return;
  t->interval = intervalMs;
  t->due = nowLocked() + intervalMs;  // like the component: restarts the interval
  if (t->owner != self) wakeLocked(t->owner);
}

std::uint32_t timerInterval(TimerId timer) {
  Lock lock(mutex());
  TimerSlot* t = timerLocked(timer);
  return t ? t->interval : 0;
}

}  // namespace plat

namespace plat::posix {

void useSources(ClockSource* clock, SocketTransport* transport) {
  Lock lock(mutex());
  forgetAllLocked();
  g_clock = clock;
  g_transport = transport;
  socketTransport().forgetLocked();
}

void signalEvent(EventHandle event) {
  Lock lock(mutex());
  if (event == 0 || event > g_events.size() || !g_events[event - 1].alive) return;
  g_events[event - 1].signalled = true;
  for (ThreadState* t : g_threads)
    if (t->waitingOn == event) wakeLocked(t);
}

}  // namespace plat::posix
