/*
 * Gives each thread a hidden message-only window whose procedure sends timer, socket and lookup
 * messages, chosen by message range, to their handlers. The window class is registered once per
 * process under the module that holds this code, which is found from a function's address.
 * reportException turns the exception being handled into an error report.
 */
#include "platform/win32/thread_window.h"

#include <exception>
#include <stdexcept>

#include "platform/application.h"

namespace plat::win32 {
namespace {

constexpr const char* kClassName = "ZorvPlatformThreadWindow";

LRESULT CALLBACK threadWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The ranges are half-open and do not overlap. Any other message goes to DefWindowProcA.
  if (message == kTimerMessage) {
    onTimerMessage(wParam, lParam);
    return 0;
  }
  if (message >= kSocketMessageBase && message < kSocketMessageEnd) {
    onSocketMessage(message, wParam, lParam);
    return 0;
  }
  if (message >= kLookupMessageBase && message < kLookupMessageEnd) {
    onLookupMessage(message, wParam, lParam);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

bool registerClass() {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = threadWindowProc;
  wc.hInstance = ownModule();
  wc.lpszClassName = kClassName;
  // A class that is already registered counts as success.
  return RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

HINSTANCE ownModule() {
  static HINSTANCE module = [] {
    HMODULE m = nullptr;
    // The module holding ownModule is the exe or the library. UNCHANGED_REFCOUNT keeps the lookup
    // from holding that module loaded.
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&ownModule), &m);
    return m;
  }();
  return module;
}

HWND threadWindow() {
  // A function-local static is initialised once, even when threads race on it.
  static const bool registered = registerClass();
  // Each thread keeps its own window. If creation fails, the next call from that thread tries
  // again.
  thread_local HWND window = nullptr;
  if (!window && registered) {
    window = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ownModule(),
                             nullptr);
  }
  return window;
}

void reportException() {
  try {
    // This must run inside a catch handler: the rethrow picks up the exception being handled, and
    // outside a handler it calls std::terminate.
    throw;
  } catch (const std::exception& e) {
    reportError(e.what());
  } catch (...) {
    reportError("Unknown exception");
  }
}

}  // namespace plat::win32
