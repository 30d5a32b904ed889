#pragma once
#include "setup/payload_layout.h"
#include "setup/setup_view.h"

namespace setup {

constexpr const char kInstallFinished[] = "setup has finished";
constexpr const char kUninstallFinished[] = "Uninstall has finished";

// Install: the registry phase, then the three payload files. Shows
// "setup has finished" and returns true only when all of it was done;
// otherwise shows why and returns false.
bool install(SetupView& view, const char* setupFile, const PayloadLayout& layout);

// Uninstall: the registry deletions, then the three files. A key or file
// that is still there afterwards is named, with the reason, and fails it.
bool uninstall(SetupView& view);

}  // namespace setup
