#pragma once
#include <cstdint>

// The exports that open the settings dialog.
namespace zorv::dialog {

// Creates the dialog, runs it modally on the calling thread until it is
// closed, destroys it. Errors inside end the dialog and are not passed on.
void showForm();

// Makes window (the calling tool's, pointer-sized) the application window,
// which owns the dialog and its boxes, then showForm().
void synApp(std::uintptr_t window);

}  // namespace zorv::dialog
