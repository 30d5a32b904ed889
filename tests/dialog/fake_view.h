#pragma once
#include <string>

#include "driver/dialog/dialog_view.h"
#include "driver/dialog/settings_dialog.h"

namespace dialogtest {

// The dialog's controls as a test sees them: typing and picking raise the
// change events as the real controls do; the buttons call through runEvent,
// as the window's message handling does.
class FakeView : public zorv::dialog::DialogView {
 public:
  void setAddressText(const char* utf8) override {
    address = utf8;
    if (form) zorv::dialog::runEvent([&] { form->Edit1Change(); });
  }
  std::string addressText() override { return address; }
  void selectTimeoutItem(int i) override { item = i; }
  int selectedTimeoutItem() override { return item; }
  void setOkEnabled(bool enabled) override { okEnabled = enabled; }
  void setTestEnabled(bool enabled) override { testEnabled = enabled; }
  void close() override { ++closes; }

  void type(const std::string& text) { setAddressText(text.c_str()); }
  void pick(int i) {
    item = i;
    zorv::dialog::runEvent([&] { form->ComboBox1Change(); });
  }
  template <typename Click>
  void press(Click click) {
    zorv::dialog::TfrmDLL* f = form;
    zorv::dialog::runEvent([f, click] { (f->*click)(); });
  }

  zorv::dialog::TfrmDLL* form = nullptr;
  std::string address;
  int item = -1;
  bool okEnabled = false;  // OK is disabled when the dialog opens
  bool testEnabled = true;
  int closes = 0;
};

}  // namespace dialogtest
