#include "platform/window.h"

#include "platform/win32/precise_time.h"
#include "platform/win32/thread_window.h"

namespace plat {
namespace {

constexpr const char* kClassName = "ZorvPlatformWindow";

struct WindowRecord {
  WindowProc proc;
  void* context;
};

// Creation and teardown messages belong to the window itself; everything
// else (what was posted to it) goes to the owner's procedure.
bool isLifecycleMessage(UINT message) {
  switch (message) {
    case WM_NCCREATE:
    case WM_NCCALCSIZE:
    case WM_CREATE:
    case WM_GETMINMAXINFO:
    case WM_DESTROY:
    case WM_NCDESTROY:
      return true;
    default:
      return false;
  }
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* record = reinterpret_cast<WindowRecord*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    delete record;
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  if (!record || isLifecycleMessage(message)) return DefWindowProcA(hwnd, message, wParam, lParam);
  win32::guarded([&] {
    record->proc(record->context, message, static_cast<std::uintptr_t>(wParam),
                 static_cast<std::intptr_t>(lParam));
  });
  return 0;
}

bool registerClass() {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = win32::ownModule();
  wc.lpszClassName = kClassName;
  return RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

WindowHandle createWindow(WindowProc proc, void* context) {
  static const bool registered = registerClass();
  if (!registered || !proc) return 0;
  auto* record = new WindowRecord{proc, context};
  HWND hwnd = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              win32::ownModule(), record);
  if (!hwnd) {
    delete record;
    return 0;
  }
  return reinterpret_cast<WindowHandle>(hwnd);
}

void destroyWindow(WindowHandle window) {
  if (window) DestroyWindow(reinterpret_cast<HWND>(window));
}

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam) {
  if (!window) return false;
  return PostMessageA(reinterpret_cast<HWND>(window), message, static_cast<WPARAM>(wParam),
                      static_cast<LPARAM>(lParam)) != 0;
}

void processMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

EventHandle createEvent() {
  HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return reinterpret_cast<EventHandle>(h);
}

void closeEvent(EventHandle event) {
  if (event) CloseHandle(reinterpret_cast<HANDLE>(event));
}

namespace {

// A wait's own time-out is rounded up to the system tick; a precise timer
// ends it on time instead. Null where none can be made: the plain time-out
// is used then. Manual reset: arming it for the next wait also clears a
// firing left over from the last, so neither needs a call of its own.
HANDLE waitTimer() {
  thread_local HANDLE timer = win32::createPreciseTimer(true);
  return timer;
}

}  // namespace

WaitResult waitForInputOrEvent(EventHandle event, std::uint32_t timeoutMs) {
  HANDLE handles[2];
  DWORD count = 0;
  if (event) handles[count++] = reinterpret_cast<HANDLE>(event);
  HANDLE timer = timeoutMs != 0 && timeoutMs != INFINITE ? waitTimer() : nullptr;
  DWORD wait = timeoutMs;
  DWORD timerIndex = MAXDWORD;
  if (timer) {
    if (win32::armPreciseTimer(timer, static_cast<std::int64_t>(timeoutMs) * 1000)) {
      timerIndex = count;
      handles[count++] = timer;
      wait = INFINITE;
    }
  }
  // Input already queued counts too, not only input that arrives after the
  // last look at the queue.
  DWORD r = MsgWaitForMultipleObjectsEx(count, count ? handles : nullptr, wait, QS_ALLINPUT,
                                        MWMO_INPUTAVAILABLE);
  if (r == WAIT_TIMEOUT || (timerIndex != MAXDWORD && r == WAIT_OBJECT_0 + timerIndex))
    return WaitResult::timeout;
  if (event && r == WAIT_OBJECT_0) return WaitResult::signalled;
  if (r == WAIT_OBJECT_0 + count) return WaitResult::input;
  return WaitResult::failed;
}

}  // namespace plat
