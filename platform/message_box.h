#pragma once

namespace plat {

enum class BoxIcon { none, information, warning, error };
constexpr int kBoxOk = 1;

// A modal box with caption, text, icon and an OK button; returns kBoxOk.
// With a hook installed the hook answers instead and nothing is shown. On
// Linux nothing is ever shown: without a hook the text goes to stderr. On
// Windows the environment variable ZORV_RECORD_BOXES=1 does the same, so a
// test process never blocks on a box in a library it loaded.
int messageBox(const char* caption, const char* text, BoxIcon icon);

using MessageBoxHook = int (*)(const char* caption, const char* text, BoxIcon icon);
void setMessageBoxHook(MessageBoxHook hook);  // nullptr restores the default

}  // namespace plat
