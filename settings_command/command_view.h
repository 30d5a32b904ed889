#pragma once
#include <string>

#include "driver/dialog/dialog_view.h"
#include "driver/dialog/settings_dialog.h"

namespace zorv::settings {

// The dialog's controls as plain fields: the command "types" and "picks" by
// setting them and raising the same change events the window would.
class CommandView : public dialog::DialogView {
 public:
  void setAddressText(const char* utf8) override {
    address = utf8 ? utf8 : "";
    if (form) dialog::runEvent([&] { form->Edit1Change(); });
  }
  std::string addressText() override { return address; }
  void selectTimeoutItem(int i) override { item = i; }
  int selectedTimeoutItem() override { return item; }
  void setOkEnabled(bool enabled) override { okEnabled = enabled; }
  void setTestEnabled(bool enabled) override { testEnabled = enabled; }
  void close() override { closed = true; }

  dialog::TfrmDLL* form = nullptr;
  std::string address;
  int item = -1;
  bool okEnabled = false;
  bool testEnabled = true;
  bool closed = false;
};

}  // namespace zorv::settings
