// Linux hosts have no window system for the dialog: the entry points exist so
// the library exports what the Windows builds export, say so in one box (on
// Linux a line on stderr) and return. The settings command edits the same
// settings there.
#include "driver/dialog/show_form.h"

#include "platform/message_box.h"

namespace zorv::dialog {

void showForm() {
  plat::messageBox("提示",
                   "The settings dialog needs Windows; on this system use zorv_settings to "
                   "set the converter address and the timeout.",
                   plat::BoxIcon::information);
}

}  // namespace zorv::dialog
