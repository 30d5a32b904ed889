#pragma once
// Internal to the Win32 backend: one hidden message window per thread that
// receives the timer ticks and socket messages of that thread.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>

namespace plat::win32 {

// Messages of the thread window above the range a socket slot uses.
constexpr UINT kSocketMessageBase = WM_APP + 0x100;  // + slot * 16 + generation
constexpr UINT kSocketMessageEnd = WM_APP + 0x1100;
constexpr UINT kLookupMessageBase = WM_APP + 0x1100;  // + slot
constexpr UINT kLookupMessageEnd = WM_APP + 0x1200;
constexpr UINT kTimerMessage = WM_APP + 0x1200;  // wParam slot, lParam its use

// The calling thread's window, created on first use; nullptr when it cannot
// be created.
HWND threadWindow();

// The module this code is linked into (the exe or the library).
HINSTANCE ownModule();

// Runs a handler the way the class library does: an escaping exception goes
// to the application's error report instead of unwinding through the system.
template <typename F>
void guarded(F&& f);

// Called from the thread window's procedure.
void onTimerMessage(WPARAM slot, LPARAM tag);
void onSocketMessage(UINT message, WPARAM wParam, LPARAM lParam);
void onLookupMessage(UINT message, WPARAM wParam, LPARAM lParam);

void reportException();

template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (...) {
    reportException();
  }
}

}  // namespace plat::win32
