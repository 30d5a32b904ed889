#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "driver/dialog/dialog_view.h"
#include "driver/dialog/win32/dialog_fonts.h"

namespace zorv::dialog {
class TfrmDLL;
}

namespace zorv::dialog::win32 {

// The dialog's real window: a hidden top-level window with the controls of
// the control table, owned by the application window when there is one.
class DialogWindow : public DialogView {
 public:
  DialogWindow();  // throws std::runtime_error when the window cannot be made
  ~DialogWindow() override;
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  // The events of the controls go to form from now on (nullptr: nowhere).
  void attach(TfrmDLL* form) { form_ = form; }

  // Shows the window and processes the thread's messages (the driver's
  // sockets and timers among them) until close(); the owner is disabled
  // meanwhile.
  void runModal();

  HWND handle() const { return hwnd_; }

  void setAddressText(const char* utf8) override;
  std::string addressText() override;
  void selectTimeoutItem(int item) override;
  int selectedTimeoutItem() override;
  void setOkEnabled(bool enabled) override;
  void setTestEnabled(bool enabled) override;
  void close() override;

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void createControls();
  void release();  // the window and the brushes
  void onCommand(int id, int code);
  HWND item(int id) const { return GetDlgItem(hwnd_, id); }

  HWND hwnd_ = nullptr;
  TfrmDLL* form_ = nullptr;
  bool closed_ = false;
  DialogFonts fonts_;
  HBRUSH formBrush_ = nullptr;
  HBRUSH greyBrush_ = nullptr;
};

}  // namespace zorv::dialog::win32
