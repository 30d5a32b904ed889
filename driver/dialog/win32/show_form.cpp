#include "driver/dialog/show_form.h"

#include "driver/dialog/settings_dialog.h"
#include "driver/dialog/win32/dialog_window.h"

namespace zorv::dialog {
namespace {
// The dialog while one exists on this thread.
TfrmDLL* frmDLL = nullptr;
}  // namespace

void showForm() {
  try {
    win32::DialogWindow window;
    TfrmDLL form(window);
    window.attach(&form);
    frmDLL = &form;
    form.FormCreate();
    window.runModal();
    frmDLL = nullptr;
    window.attach(nullptr);
    form.FormDestroy();
  } catch (...) {
    // Errors end the dialog; the caller is not told.
  }
  frmDLL = nullptr;
}

}  // namespace zorv::dialog
