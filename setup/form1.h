#pragma once
#include <string>

#include "setup/payload_layout.h"
#include "setup/setup_view.h"

namespace setup {

// The main form's behaviour, apart from its window: each button runs its
// action to the end and, when it succeeded, closes the form. A click that
// arrives while an action runs (at its message-processing points) is ignored.
// After a failure the form stays open, so the user can read why and retry.
class TForm1 {
 public:
  TForm1(SetupView& view, std::string setupFile, const PayloadLayout& layout)
      : view_(view), setupFile_(std::move(setupFile)), layout_(layout) {}

  void Button1Click();  // install
  void Button2Click();  // uninstall

 private:
  template <typename Action>
  void run(Action action);

  SetupView& view_;
  std::string setupFile_;
  PayloadLayout layout_;
  bool running_ = false;
};

}  // namespace setup
