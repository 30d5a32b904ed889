/*
 * Holds the application window handle in an atomic for any thread, and reports errors in a message
 * box.
 */
#include "platform/application.h"

#include <atomic>

#include "platform/message_box.h"

namespace plat {
namespace {
std::atomic<WindowHandle> appWindow{0};
}

void setApplicationWindow(WindowHandle window) {
  appWindow = window;
}

WindowHandle applicationWindow() {
  return appWindow;
}

void reportError(const char* text) {
  messageBox("Error", text ? text : "", BoxIcon::error);
}

}  // namespace plat
