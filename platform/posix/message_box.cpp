// Message boxes and the application object of the Linux backend. Nothing is
// ever shown: a box without a hook is written to stderr and answered OK.
#include "platform/message_box.h"

#include <atomic>
#include <cstdio>

#include "platform/application.h"

namespace plat {

namespace {
std::atomic<MessageBoxHook> g_hook{nullptr};
std::atomic<WindowHandle> g_applicationWindow{0};
}  // namespace

int messageBox(const char* caption, const char* text, BoxIcon icon) {
  if (MessageBoxHook hook = g_hook.load()) return hook(caption, text, icon);
  std::fprintf(stderr, "[box] %s: %s\n", caption ? caption : "", text ? text : "");
  return kBoxOk;
}

void setMessageBoxHook(MessageBoxHook hook) {
  g_hook.store(hook);
}

void setApplicationWindow(WindowHandle window) {
  g_applicationWindow.store(window);
}

WindowHandle applicationWindow() {
  return g_applicationWindow.load();
}

void reportError(const char* text) {
  messageBox("Error", text, BoxIcon::error);
}

}  // namespace plat
