#include "setup/setup_actions.h"

#include <string>

#include "setup/payload_copy.h"
#include "setup/sinec_registration.h"

namespace setup {

namespace {

constexpr int kProgressAfterFile[kPayloadFiles] = {80, 99, 100};

}  // namespace

bool install(SetupView& view, const char* setupFile, const PayloadLayout& layout) {
  std::string error;
  // A setup file without its whole payload would register a system whose
  // files cannot be installed: find out before anything is changed.
  if (!checkPayload(setupFile, layout, error)) {
    view.showError(error.c_str());
    return false;
  }

  RegistrationOutcome registration = registerDevices(view);
  if (!registration.completed) {
    view.showError(registration.error.c_str());
    return false;
  }

  for (int file = 0; file < kPayloadFiles; ++file) {
    if (!copyPayloadFile(setupFile, layout, file, error)) {
      view.setProgress(0);
      view.showError(error.c_str());
      return false;
    }
    view.setProgress(kProgressAfterFile[file]);
    view.processMessages();
    view.pause(300);
    if (file + 1 < kPayloadFiles) view.processMessages();
  }
  view.setProgress(0);

  if (!registration.skipped.empty()) {
    std::string text = "The files are installed, but these registry keys could not be created:";
    for (const std::string& key : registration.skipped) text += "\n" + key;
    view.showError(text.c_str());
    return false;
  }
  view.showMessage(kInstallFinished);
  return true;
}

bool uninstall(SetupView& view) {
  unregisterDevices();
  std::string error;
  if (!deletePayloadTargets(error)) {
    view.showError(error.c_str());
    return false;
  }
  view.showMessage(kUninstallFinished);
  return true;
}

}  // namespace setup
