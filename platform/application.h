#pragma once
#include "platform/window.h"

namespace plat {

// The application object of a library: the window its dialogs and boxes
// belong to, and its standard error report.
void setApplicationWindow(WindowHandle window);
WindowHandle applicationWindow();

// The application's standard error message box for an error nobody caught.
// Goes through messageBox() with the caption "Error", so tests see it.
void reportError(const char* text);

}  // namespace plat
