#pragma once
#include <windows.h>

#include <string>

#include "setup/form1.h"
#include "setup/setup_view.h"

namespace setup {

// The window of TForm1: four labels, the two buttons and the progress bar
// along the bottom edge. It forwards the button clicks to TForm1 and serves
// as its view.
class MainFormWindow final : public SetupView {
 public:
  MainFormWindow(HINSTANCE instance, std::string setupFile, const PayloadLayout& layout);
  bool create(int show);
  int runMessageLoop();

  void setProgress(int position) override;
  void processMessages() override;
  void pause(std::uint32_t ms) override;
  void showMessage(const char* text) override;
  void showError(const char* text) override;
  void closeForm() override;

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void createControls();
  void layoutProgressBar();

  HINSTANCE instance_;
  TForm1 form_;
  HWND window_ = nullptr;
  HWND label_[4] = {};
  HWND button1_ = nullptr;
  HWND button2_ = nullptr;
  HWND progressBar1_ = nullptr;
  HFONT titleFont_ = nullptr;
  HFONT textFont_ = nullptr;
  HFONT buttonFont_ = nullptr;
  HBRUSH background_ = nullptr;
};

}  // namespace setup
