#pragma once

// Window class and control identifiers of the settings dialog's window, for
// the view and for tests that drive it through window messages.
namespace zorv::dialog::win32 {

inline constexpr wchar_t kDialogClass[] = L"TfrmDLL";

enum ControlId : int {
  kGroupBox1 = 101,
  kEdit1 = 102,
  kGroupBox2 = 103,
  kLabel1 = 104,
  kEdit5 = 105,
  kUpDown1 = 106,
  kLabel2 = 107,
  kComboBox1 = 108,
  kGroupBox3 = 109,
  kLabel3 = 110,
  kComboBox2 = 111,
  kLabel4 = 112,
  kComboBox3 = 113,
  kButton3 = 114,  // OK
  kButton6 = 115,  // Defaults
  kButton4 = 116,  // Cancel
  kButton5 = 117,  // online test
  kMemo2 = 118,
};

}  // namespace zorv::dialog::win32
