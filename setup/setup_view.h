#pragma once
#include <cstdint>

namespace setup {

// What the setup's actions need of their surroundings: the main form with its
// progress bar and message boxes, or the console when run unattended. Called
// on the program's one thread, from inside the action.
class SetupView {
 public:
  virtual ~SetupView() = default;
  virtual void setProgress(int position) = 0;  // ProgressBar1, 0 to 100
  virtual void processMessages() = 0;          // every pending window message, once
  virtual void pause(std::uint32_t ms) = 0;
  virtual void showMessage(const char* text) = 0;  // the action's closing message
  virtual void showError(const char* text) = 0;    // why the action stopped
  virtual void closeForm() = 0;                    // ends the program
};

}  // namespace setup
