#include "platform/timer.h"

#include <mutex>

#include "platform/win32/thread_window.h"

namespace plat {
namespace {

constexpr int kMaxTimers = 256;

struct TimerSlot {
  bool used;
  bool enabled;
  std::uint32_t interval;
  TimerHandler handler;
  void* context;
  HWND window;   // the owning thread's window, where WM_TIMER arrives
  int depth;     // handler calls in progress
  bool rearmed;  // enabled again from inside its own handler
  unsigned generation;
  bool quiet;  // enabled, but no WM_TIMER meanwhile
};

TimerSlot timers[kMaxTimers];
std::mutex tableLock;

TimerSlot* slotOf(TimerId timer) {
  if (timer < 0 || timer >= kMaxTimers || !timers[timer].used) return nullptr;
  return &timers[timer];
}

UINT_PTR keyOf(TimerId timer) {
  return static_cast<UINT_PTR>(timer) + 1;
}

// SetTimer on an existing key restarts the interval, as enabling must.
void arm(TimerId timer, TimerSlot& t) {
  KillTimer(t.window, keyOf(timer));
  if (t.enabled && !t.quiet && t.interval > 0)
    SetTimer(t.window, keyOf(timer), t.interval, nullptr);
}

}  // namespace

TimerId createTimer(std::uint32_t intervalMs, bool enabled, TimerHandler handler, void* context) {
  HWND window = win32::threadWindow();
  if (!window || !handler) return -1;
  std::lock_guard<std::mutex> lock(tableLock);
  for (int i = 0; i < kMaxTimers; ++i) {
    if (timers[i].used) continue;
    timers[i] = TimerSlot{
        true, enabled, intervalMs, handler, context, window, 0, false, timers[i].generation + 1,
        false};
    arm(i, timers[i]);
    return i;
  }
  return -1;
}

void destroyTimer(TimerId timer) {
  TimerSlot* t = slotOf(timer);
  if (!t) return;
  KillTimer(t->window, keyOf(timer));
  std::lock_guard<std::mutex> lock(tableLock);
  t->used = false;
  t->enabled = false;
}

void setTimerEnabled(TimerId timer, bool enabled) {
  TimerSlot* t = slotOf(timer);
  if (!t) return;
  t->enabled = enabled;
  if (enabled && t->depth > 0) t->rearmed = true;
  arm(timer, *t);
}

bool timerEnabled(TimerId timer) {
  TimerSlot* t = slotOf(timer);
  return t && t->enabled;
}

// A quiet timer is killed, so the system does not wake the thread for it;
// made busy again, it starts a fresh interval.
void setTimerQuiet(TimerId timer, bool quiet) {
  TimerSlot* t = slotOf(timer);
  if (!t || t->quiet == quiet) return;
  t->quiet = quiet;
  arm(timer, *t);
}

bool timerQuiet(TimerId timer) {
  TimerSlot* t = slotOf(timer);
  return t && t->quiet;
}

void setTimerInterval(TimerId timer, std::uint32_t intervalMs) {
  TimerSlot* t = slotOf(timer);
  if (!t) return;
  t->interval = intervalMs;
  arm(timer, *t);
}

std::uint32_t timerInterval(TimerId timer) {
  TimerSlot* t = slotOf(timer);
  return t ? t->interval : 0;
}

namespace win32 {

void onTimerMessage(UINT_PTR timerKey) {
  if (timerKey == 0 || timerKey > kMaxTimers) return;
  TimerId id = static_cast<TimerId>(timerKey - 1);
  TimerSlot* t = slotOf(id);
  if (!t || !t->enabled || t->quiet) return;
  // A handler that processes messages must not be entered again by its own
  // timer, unless it enabled the timer again itself.
  if (t->depth > 0 && !t->rearmed) return;
  t->rearmed = false;
  ++t->depth;
  TimerHandler handler = t->handler;
  void* context = t->context;
  unsigned generation = t->generation;
  guarded([&] { handler(context); });
  if (!t->used || t->generation != generation) return;  // destroyed by its handler
  --t->depth;
  if (t->depth == 0) t->rearmed = false;
}

}  // namespace win32
}  // namespace plat
