#include "platform/message_box.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/application.h"
#include "platform/common/utf16.h"

namespace plat {
namespace {

std::atomic<MessageBoxHook> boxHook{nullptr};

UINT iconFlags(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::information:
      return MB_ICONINFORMATION;
    case BoxIcon::warning:
      return MB_ICONWARNING;
    case BoxIcon::error:
      return MB_ICONERROR;
    case BoxIcon::none:
      break;
  }
  return 0;
}

// A library loaded by a test process has its own copy of the hook, so the
// environment is what keeps its boxes from blocking the run.
bool recordOnly() {
  const char* v = std::getenv("ZORV_RECORD_BOXES");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

int messageBox(const char* caption, const char* text, BoxIcon icon) {
  caption = caption ? caption : "";
  text = text ? text : "";
  if (MessageBoxHook hook = boxHook.load()) return hook(caption, text, icon);
  if (recordOnly()) {
    std::fprintf(stderr, "[message box] %s: %s\n", caption, text);
    std::fflush(stderr);
    return kBoxOk;
  }
  // Texts are UTF-8 (the dialog's are Chinese); the box belongs to the
  // thread's active window, else to the application window.
  const std::wstring wideCaption = utf16(caption);
  const std::wstring wideText = utf16(text);
  HWND owner = GetActiveWindow();
  if (!owner) owner = reinterpret_cast<HWND>(applicationWindow());
  if (owner && !IsWindow(owner)) owner = nullptr;
  MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(),
              MB_OK | (owner ? 0 : MB_TASKMODAL) | iconFlags(icon));
  return kBoxOk;
}

void setMessageBoxHook(MessageBoxHook hook) {
  boxHook = hook;
}

}  // namespace plat
