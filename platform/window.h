#pragma once
#include <cstdint>

namespace plat {

using WindowHandle = std::uintptr_t;  // 0 is no window
using EventHandle = std::uintptr_t;   // 0 is no event

// Called on the thread that created the window, from processMessages() or from
// a wait that dispatches. Handlers may nest: a handler may itself wait.
using WindowProc = void (*)(void* context, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t lParam);

// First message number free for our own use (WM_USER on Windows).
constexpr std::uint32_t kUserMessage = 0x0400;

// A hidden, message-only window owned by the calling thread. context is passed
// back to proc untouched; the caller keeps it alive until destroyWindow.
WindowHandle createWindow(WindowProc proc, void* context);
void destroyWindow(WindowHandle window);

// Queues a message for the window's thread; returns false when the window does
// not exist. Never dispatches anything itself.
bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam);

// Dispatches every message pending for the calling thread (posted messages,
// socket events, due timers) and those that arrive while it dispatches, then
// returns. Never blocks.
void processMessages();

// An unnamed auto-reset event, not signalled.
EventHandle createEvent();
void closeEvent(EventHandle event);

enum class WaitResult { input, signalled, timeout, failed };

// Waits until input for the calling thread's queue arrives, the event is
// signalled, or timeoutMs passes. Dispatches nothing.
WaitResult waitForInputOrEvent(EventHandle event, std::uint32_t timeoutMs);

}  // namespace plat
