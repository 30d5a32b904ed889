#include "setup/setup_actions.h"

#include <string>
#include <vector>

#include "setup/payload_copy.h"
#include "setup/sinec_registration.h"

namespace setup {

namespace {

constexpr int kProgressAfterFile[kPayloadFiles] = {80, 99, 100};

// A step that fails after others have changed the system says what they did,
// so the user knows what to undo (uninstall undoes all of it).
std::string withDone(std::string error, const std::vector<std::string>& keys, int filesCopied) {
  if (keys.empty() && filesCopied == 0) return error + "\nNothing was changed.";
  error += "\nAlready done before this failure (uninstall removes it):";
  for (const std::string& key : keys) error += "\n  registry key " + key;
  for (int file = 0; file < filesCopied; ++file)
    error += std::string("\n  installed ") + kPayloadTargets[file];
  return error;
}

}  // namespace

bool install(SetupView& view, const char* setupFile, const PayloadLayout& layout) {
  std::string error;
  // Whatever can be known to fail is found out before anything is changed: a
  // setup file without its whole payload, a target folder that is missing.
  if (!checkPayload(setupFile, layout, error) || !checkTargetFolders(error)) {
    view.showError(error.c_str());
    return false;
  }

  RegistrationOutcome registration = registerDevices(view);
  if (!registration.completed) {
    view.showError(withDone(registration.error, registration.written, 0).c_str());
    return false;
  }

  for (int file = 0; file < kPayloadFiles; ++file) {
    if (!copyPayloadFile(setupFile, layout, file, error)) {
      view.setProgress(0);
      view.showError(withDone(error, registration.written, file).c_str());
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
  std::string error;
  for (const std::string& failure : unregisterDevices())
    error += (error.empty() ? "" : "\n") + failure;
  std::string files;
  if (!deletePayloadTargets(files)) error += (error.empty() ? "" : "\n") + files;
  if (!error.empty()) {
    view.showError(error.c_str());
    return false;
  }
  view.showMessage(kUninstallFinished);
  return true;
}

}  // namespace setup
