#pragma once
#include <cstdio>

#include "setup/setup_view.h"

namespace setup {

// The unattended run: no form and no pauses; every message goes to the
// console (errors to the error stream) and, unless quiet, to a message box.
class ConsoleView final : public SetupView {
 public:
  ConsoleView(bool quiet, std::FILE* out, std::FILE* err) : quiet_(quiet), out_(out), err_(err) {}

  void setProgress(int) override {}
  void processMessages() override {}
  void pause(std::uint32_t) override {}
  void showMessage(const char* text) override;
  void showError(const char* text) override;
  void closeForm() override {}

 private:
  bool quiet_;
  std::FILE* out_;
  std::FILE* err_;
};

}  // namespace setup
