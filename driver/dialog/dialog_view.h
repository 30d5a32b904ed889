#pragma once
#include <string>

// What the settings dialog's logic needs of its controls. The Win32 window
// implements it with real controls, tests with a recording fake. All calls
// happen on the dialog's thread.
namespace zorv::dialog {

class DialogView {
 public:
  virtual ~DialogView() = default;

  // Edit1. Setting the text raises Edit1Change, as a typed change does.
  virtual void setAddressText(const char* utf8) = 0;
  virtual std::string addressText() = 0;  // UTF-8, the whole text

  // ComboBox1. Selecting by program raises no change event; -1 is no item.
  virtual void selectTimeoutItem(int item) = 0;
  virtual int selectedTimeoutItem() = 0;

  virtual void setOkEnabled(bool enabled) = 0;    // Button3
  virtual void setTestEnabled(bool enabled) = 0;  // Button5

  // Ends the modal run; the window itself stays until the dialog is destroyed.
  virtual void close() = 0;
};

}  // namespace zorv::dialog
