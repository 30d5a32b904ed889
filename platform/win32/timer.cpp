#include "platform/timer.h"

#include <mutex>

#include "platform/win32/precise_time.h"
#include "platform/win32/thread_window.h"

// The system's window timers fire no faster than every 10 ms and only on a
// system tick (15.6 ms by default), which would stretch every set-up step,
// query and poll. Instead one thread of the process sleeps on a precise
// waitable timer until the earliest tick is due, and posts that tick to the
// owner's thread window, where it runs as a window timer would.
namespace plat {
namespace {

constexpr int kMaxTimers = 256;

struct TimerSlot {
  bool used;
  bool enabled;
  bool quiet;  // enabled, but no ticks meanwhile
  std::uint32_t interval;
  TimerHandler handler;
  void* context;
  HWND window;          // the owning thread's window, where its ticks arrive
  int depth;            // handler calls in progress
  bool rearmed;         // enabled again from inside its own handler
  unsigned generation;  // changes with every use of the slot
  unsigned arming;      // changes with every (re)start: older ticks are dropped
  std::int64_t due;     // microseconds, next tick
  bool posted;          // a tick waits in the owner's queue
};

TimerSlot timers[kMaxTimers];
int slotsInUse = 0;  // highest used index + 1 bounds every scan
std::mutex tableLock;

HANDLE wakeTimer = nullptr;    // the tick thread's precise timer
std::int64_t programmed = -1;  // when wakeTimer fires, -1 when not armed

TimerSlot* slotOf(TimerId timer) {
  if (timer < 0 || timer >= kMaxTimers || !timers[timer].used) return nullptr;
  return &timers[timer];
}

bool ticking(const TimerSlot& t) {
  return t.used && t.enabled && !t.quiet && t.interval > 0;
}

// The earliest tick still to post; -1 when none. A tick that waits in its
// owner's queue is left out until the owner takes it.
std::int64_t earliestDueLocked() {
  std::int64_t earliest = -1;
  for (int i = 0; i < slotsInUse; ++i) {
    const TimerSlot& t = timers[i];
    if (ticking(t) && !t.posted && (earliest < 0 || t.due < earliest)) earliest = t.due;
  }
  return earliest;
}

// Wakes the tick thread for the earliest tick. A timer due later than
// needed only costs a spare wake-up; one due too late would lose ticks, so
// an earlier tick always reprograms, a later one only when asked.
void programLocked(bool allowLater) {
  const std::int64_t earliest = earliestDueLocked();
  if (earliest == programmed) return;
  if (programmed >= 0 && (earliest < 0 || earliest > programmed) && !allowLater) return;
  if (earliest < 0) {
    CancelWaitableTimer(wakeTimer);
  } else {
    win32::armPreciseTimer(wakeTimer, earliest - win32::microsecondsNow());
  }
  programmed = earliest;
}

// A tick's message names the slot and its start; the low bit marks a tick
// that already stepped back once behind other messages.
LPARAM tagOf(const TimerSlot& t, bool steppedBack) {
  return static_cast<LPARAM>((t.arming & 0x3FFFFFFFu) << 1 | (steppedBack ? 1 : 0));
}

struct Tick {
  HWND window;
  int slot;
  LPARAM tag;
};

// Marks the due ticks as waiting in their owners' queues and moves each
// timer to its next tick in phase. A timer whose tick the owner has not
// taken yet gets no second one, as window timers do not.
int takeDueTicksLocked(Tick* due) {
  const std::int64_t now = win32::microsecondsNow();
  int count = 0;
  for (int i = 0; i < slotsInUse; ++i) {
    TimerSlot& t = timers[i];
    if (!ticking(t) || t.posted || t.due > now) continue;
    t.posted = true;
    due[count++] = Tick{t.window, i, tagOf(t, false)};
    const std::int64_t period = static_cast<std::int64_t>(t.interval) * 1000;
    t.due += (now - t.due) / period * period + period;
  }
  return count;
}

// Posts outside the lock, so that an owner that takes its tick at once does
// not wait for this thread.
DWORD WINAPI tickThread(void*) {
  static Tick due[kMaxTimers];
  for (;;) {
    WaitForSingleObject(wakeTimer, INFINITE);
    int count = 0;
    {
      std::lock_guard<std::mutex> lock(tableLock);
      programmed = -1;
      count = takeDueTicksLocked(due);
      programLocked(true);
    }
    for (int i = 0; i < count; ++i) {
      if (PostMessageA(due[i].window, win32::kTimerMessage, static_cast<WPARAM>(due[i].slot),
                       due[i].tag))
        continue;
      // The owner's window is gone: nothing waits for this tick.
      std::lock_guard<std::mutex> lock(tableLock);
      TimerSlot& t = timers[due[i].slot];
      if (t.used && tagOf(t, false) == due[i].tag) t.posted = false;
    }
  }
}

// The thread runs code of this module for the rest of the process, so the
// module stays loaded for as long.
bool startTickThreadLocked() {
  if (wakeTimer) return true;
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                          reinterpret_cast<LPCSTR>(&tickThread), &self))
    return false;
  HANDLE timer = win32::createPreciseTimer(false);
  if (!timer) return false;
  HANDLE thread = CreateThread(nullptr, 0, tickThread, nullptr, 0, nullptr);
  if (!thread) {
    CloseHandle(timer);
    return false;
  }
  CloseHandle(thread);
  wakeTimer = timer;
  return true;
}

// Like a window timer set again: the interval starts anew, and a tick still
// queued from before is dropped.
void restartLocked(TimerSlot& t) {
  t.due = win32::microsecondsNow() + static_cast<std::int64_t>(t.interval) * 1000;
  ++t.arming;
  t.posted = false;
}

}  // namespace

TimerId createTimer(std::uint32_t intervalMs, bool enabled, TimerHandler handler, void* context) {
  HWND window = win32::threadWindow();
  if (!window || !handler) return -1;
  std::lock_guard<std::mutex> lock(tableLock);
  if (!startTickThreadLocked()) return -1;
  for (int i = 0; i < kMaxTimers; ++i) {
    if (timers[i].used) continue;
    TimerSlot& t = timers[i];
    t = TimerSlot{true,  enabled,          false,    intervalMs, handler, context, window, 0,
                  false, t.generation + 1, t.arming, 0,          false};
    restartLocked(timers[i]);
    if (i >= slotsInUse) slotsInUse = i + 1;
    programLocked(false);
    return i;
  }
  return -1;
}

void destroyTimer(TimerId timer) {
  std::lock_guard<std::mutex> lock(tableLock);
  TimerSlot* t = slotOf(timer);
  if (!t) return;
  t->used = false;
  t->enabled = false;
  while (slotsInUse > 0 && !timers[slotsInUse - 1].used) --slotsInUse;
}

void setTimerEnabled(TimerId timer, bool enabled) {
  std::lock_guard<std::mutex> lock(tableLock);
  TimerSlot* t = slotOf(timer);
  if (!t) return;
  t->enabled = enabled;
  if (!enabled) return;
  if (t->depth > 0) t->rearmed = true;
  restartLocked(*t);
  programLocked(false);
}

bool timerEnabled(TimerId timer) {
  std::lock_guard<std::mutex> lock(tableLock);
  TimerSlot* t = slotOf(timer);
  return t && t->enabled;
}

// The skipped ticks did nothing; made busy again, the timer keeps its phase.
void setTimerQuiet(TimerId timer, bool quiet) {
  std::lock_guard<std::mutex> lock(tableLock);
  TimerSlot* t = slotOf(timer);
  if (!t || t->quiet == quiet) return;
  t->quiet = quiet;
  if (quiet || t->interval == 0) return;
  const std::int64_t now = win32::microsecondsNow();
  const std::int64_t period = static_cast<std::int64_t>(t->interval) * 1000;
  if (t->due < now) t->due += (now - t->due + period - 1) / period * period;
  programLocked(false);
}

bool timerQuiet(TimerId timer) {
  std::lock_guard<std::mutex> lock(tableLock);
  TimerSlot* t = slotOf(timer);
  return t && t->quiet;
}

void setTimerInterval(TimerId timer, std::uint32_t intervalMs) {
  std::lock_guard<std::mutex> lock(tableLock);
  TimerSlot* t = slotOf(timer);
  if (!t) return;
  t->interval = intervalMs;
  restartLocked(*t);
  programLocked(false);
}

std::uint32_t timerInterval(TimerId timer) {
  std::lock_guard<std::mutex> lock(tableLock);
  TimerSlot* t = slotOf(timer);
  return t ? t->interval : 0;
}

namespace win32 {

void onTimerMessage(WPARAM index, LPARAM tag) {
  const TimerId id = index < kMaxTimers ? static_cast<TimerId>(index) : -1;
  std::unique_lock<std::mutex> lock(tableLock);
  TimerSlot* t = slotOf(id);
  if (!t || tagOf(*t, tag & 1) != tag) return;
  // A window timer's tick comes only when no posted message waits before
  // it; a tick overtaken by later posts steps back behind them once.
  if (t->posted && !(tag & 1) && (HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) &&
      PostMessageA(t->window, kTimerMessage, index, tagOf(*t, true)))
    return;
  t->posted = false;
  if (!t->enabled || t->quiet) {
    programLocked(true);
    return;
  }
  // A handler that processes messages must not be entered again by its own
  // timer, unless it enabled the timer again itself.
  if (t->depth > 0 && !t->rearmed) {
    programLocked(false);
    return;
  }
  t->rearmed = false;
  ++t->depth;
  TimerHandler handler = t->handler;
  void* context = t->context;
  const unsigned current = t->generation;
  lock.unlock();
  guarded([&] { handler(context); });
  lock.lock();
  if (!t->used || t->generation != current) return;  // destroyed by its handler
  --t->depth;
  if (t->depth == 0) t->rearmed = false;
  // Its next tick counts again; a handler that restarted the timer moved it
  // later, and the tick thread need not wake for an older one.
  programLocked(true);
}

}  // namespace win32
}  // namespace plat
